// How a step of a run ends: every cause that the reader, the record loop, the platform layer
// and the driver give, each once. main.cpp alone maps each to the exit status and the message
// that the run ends with.
#ifndef OSTREL_OUTCOME_H
#define OSTREL_OUTCOME_H

enum OUTCOME {
    OUTCOME_OK, // a record read whole, the destination open, the source converted
    OUTCOME_USAGE,
    OUTCOME_CANNOT_OPEN_SOURCE,
    OUTCOME_SAME_FILE, // the destination is the source, or Intel HEX text
    OUTCOME_CANNOT_READ_SOURCE,
    OUTCOME_CANNOT_CREATE_DESTINATION,
    OUTCOME_CANNOT_WRITE_DESTINATION,
    OUTCOME_NO_COLON,
    OUTCOME_BAD_PREAMBLE,
    OUTCOME_TOO_LONG
};

#endif
