// What the platforms share: the rule that tells whether two files are one.
#include "platform.h"

// Also for a file that another program is writing while it is compared.
bool sameFile(const FILE_IDENTITY &a, const FILE_IDENTITY &b) {
    return a.device == b.device && a.number == b.number;
}
