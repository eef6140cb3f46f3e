// What the platforms share: the rule that tells whether two files are one.
#include "platform.h"

bool sameFile(const FILE_IDENTITY &a, const FILE_IDENTITY &b) {
    if (a.number != b.number)
        return false;
    // Sufficient alone, also for a file that another program is writing while it is compared.
    if (a.device == b.device)
        return true;
    return a.size == b.size && a.modifiedSeconds == b.modifiedSeconds &&
           a.modifiedNanoseconds == b.modifiedNanoseconds;
}
