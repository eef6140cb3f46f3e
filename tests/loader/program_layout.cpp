// The program's own record: the offsets of its fields and its size.
#include "../../src/ostrel.h"

#include <cstddef>

void programRecordLayout(size_t layout[5]);

void programRecordLayout(size_t layout[5]) {
    static_assert(sizeof(INTEL_HEX_RECORD::Length) == 4 && sizeof(INTEL_HEX_RECORD::Data) == 16,
                  "the fields' widths");
    layout[0] = offsetof(INTEL_HEX_RECORD, Length);
    layout[1] = offsetof(INTEL_HEX_RECORD, Address);
    layout[2] = offsetof(INTEL_HEX_RECORD, Type);
    layout[3] = offsetof(INTEL_HEX_RECORD, Data);
    layout[4] = sizeof(INTEL_HEX_RECORD);
}
