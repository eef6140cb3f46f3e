// The contract between the driver, the reader and the writer.
#ifndef OSTREL_H
#define OSTREL_H

#include <cstdint>
#include <cstdio>

typedef std::uint32_t UInt32;
typedef std::uint16_t UInt16;
typedef std::uint8_t UInt8;

// The most data bytes one record may carry.
enum { MAX_DATA = 16 };

// Exit statuses; 2 to 4 are also what readRecord yields for a malformed record.
enum {
    STATUS_OK = 0,
    STATUS_FILE_ERROR = 1, // a file that cannot be opened or written
    STATUS_NO_COLON = 2,
    STATUS_BAD_PREAMBLE = 3,
    STATUS_TOO_LONG = 4
};

// One Intel HEX record; the generated initializer lists the fields in this order.
struct INTEL_HEX_RECORD {
    UInt32 Length;
    UInt32 Address;
    UInt32 Type;
    UInt8 Data[MAX_DATA];
};

// Reader: 0 for a whole record, else 2, 3 or 4 after printing why.
int readRecord(FILE *inFile, INTEL_HEX_RECORD *current);

// Writer: appends the array's opening line, then one block per record.
void writeHeader(FILE *outFile);
void writeRecord(FILE *outFile, const INTEL_HEX_RECORD *current);

#endif
