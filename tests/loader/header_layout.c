/* The loader header's record as C lays it out: the offsets of its fields and its size. */
#include <ostrel/intel_hex_record.h>

void headerRecordLayout(size_t layout[5]);

void headerRecordLayout(size_t layout[5]) {
    layout[0] = offsetof(INTEL_HEX_RECORD, Length);
    layout[1] = offsetof(INTEL_HEX_RECORD, Address);
    layout[2] = offsetof(INTEL_HEX_RECORD, Type);
    layout[3] = offsetof(INTEL_HEX_RECORD, Data);
    layout[4] = sizeof(INTEL_HEX_RECORD);
}
