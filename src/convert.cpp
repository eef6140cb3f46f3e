// The record loop: every record after the first goes to the fast path when it is in standard
// form, else to the reader and the writer.
#include "chunks.h"
#include "ostrel.h"

OUTCOME convertRecords(HEX_SOURCE *source, C_DESTINATION *destination, INTEL_HEX_RECORD *current) {
    writeHeader(destination);
    writeRecord(destination, current);
    // current keeps the reader's last record: the fast path takes no end-of-file record.
    while (current->Type != 1 && !destination->failed) {
        if (convertStandardRecords(source, destination))
            continue;
        OUTCOME status = readRecord(source, current);
        if (status != OUTCOME_OK)
            return status;
        writeRecord(destination, current);
    }
    return OUTCOME_OK;
}
