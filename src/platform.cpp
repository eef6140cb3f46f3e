// What the platforms share: the rules that tell whether the destination is the source.
#include "platform.h"

#include <cstring>

// Also for a file that another program is writing while it is compared.
bool sameFile(const FILE_IDENTITY &a, const FILE_IDENTITY &b) {
    return a.device == b.device && a.number == b.number;
}

// Fewer bytes than the start count too: a file system whose size is short of the file's cuts
// the read there, and a loop device ends at the file's last whole sector. More bytes count
// when the first are all of the source's start.
bool startsAsSource(const unsigned char *first, size_t size, const SOURCE_START &start) {
    size_t compared = size < start.size ? size : start.size;
    return compared > 0 && memcmp(first, start.bytes, compared) == 0;
}

static bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

static bool isHexDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

static bool isLineEnd(unsigned char c) {
    return c == '\n' || c == '\r';
}

// A record's colon, byte count, address and type: what no C file that Ostrel writes holds, and
// what every view, cache or filter of a HEX file still shows, from any line on. Lines end as
// any system ends them: a lone carriage return too. Editors on Windows may put a byte order
// mark before the first record.
bool holdsHexText(const unsigned char *first, size_t size) {
    static const unsigned char byteOrderMark[] = {0xEF, 0xBB, 0xBF};
    size_t at =
        size >= sizeof byteOrderMark && memcmp(first, byteOrderMark, sizeof byteOrderMark) == 0
            ? sizeof byteOrderMark
            : 0;
    while (at < size) {
        while (at < size && isSpace(first[at]))
            ++at;
        if (at < size && first[at] == ':') {
            size_t digits = 0;
            while (digits < 8 && at + 1 + digits < size && isHexDigit(first[at + 1 + digits]))
                ++digits;
            if (digits == 8)
                return true;
        }
        while (at < size && !isLineEnd(first[at]))
            ++at;
        ++at;
    }
    return false;
}

// The order of the judgement, for both systems: device and number, then the HEX text, then
// the source's bytes.
OUTCOME judgeDestination(bool sameIdentity, const unsigned char *first, long long got,
                         const SOURCE_START &start) {
    if (sameIdentity)
        return OUTCOME_SAME_FILE;
    if (got == START_NOT_READ)
        return OUTCOME_OK;
    if (got < 0)
        return OUTCOME_CANNOT_CREATE_DESTINATION;
    if (holdsHexText(first, (size_t)got) || startsAsSource(first, (size_t)got, start))
        return OUTCOME_SAME_FILE;
    return OUTCOME_OK;
}
