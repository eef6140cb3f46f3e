// What the platforms share: the rules that tell whether the destination is the source.
#include "platform.h"

#include <cstring>

// Also for a file that another program is writing while it is compared.
bool sameFile(const FILE_IDENTITY &a, const FILE_IDENTITY &b) {
    return a.device == b.device && a.number == b.number;
}

// Fewer bytes than the start count too: a file system whose size is short of the file's cuts
// the read there, and a loop device ends at the file's last whole sector.
bool startsAsSource(const unsigned char *first, size_t size, const SOURCE_START &start) {
    return size > 0 && size <= start.size && memcmp(first, start.bytes, size) == 0;
}
