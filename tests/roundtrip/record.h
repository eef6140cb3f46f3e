/* A consumer's own definition of the record type that the generated array initializes. */
#ifndef RECORD_H
#define RECORD_H

typedef struct {
    unsigned int Length;
    unsigned int Address;
    unsigned int Type;
    unsigned char Data[16];
} INTEL_HEX_RECORD;

#endif
