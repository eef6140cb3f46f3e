// The contract between the driver and the parts it runs: the record, its limits,
// and the entry points of the reader, the writer, the fast path and the record loop. The two
// files' chunks are in chunks.h.
//
// Words used throughout: a record is one line of the HEX source; its block is the initializer
// that the writer makes of it in the C text; a chunk is what one read or one write moves.
#ifndef OSTREL_H
#define OSTREL_H

#include "outcome.h"

#include <cstdint>

typedef std::uint32_t UInt32;
typedef std::uint16_t UInt16;
typedef std::uint8_t UInt8;

// The most data bytes one record may carry.
enum { MAX_DATA = 16 };

// One Intel HEX record; the generated initializer lists the fields in this order.
struct INTEL_HEX_RECORD {
    UInt32 Length;
    UInt32 Address;
    UInt32 Type;
    UInt8 Data[MAX_DATA];
};

// The longest record in standard form: ":" 1 + byte count 2 + address 4 + type 2 + 16 data
// bytes 32 + checksum 2 + line end 2 = 45 characters.
enum { MAX_RECORD_TEXT = 45 };

// The longest block that one record gives: "   {\n" 5 + Length "      16,\n" 10 + Address
// "      0xffffffff,\n" 18 + Type "      -2147483648,\n" 19 + "      {" 7 + 16 data bytes
// "0x00" 64 with 15 commas and "}\n" 2 + "    },\n" 7 = 147.
enum { MAX_BLOCK_TEXT = 147 };

// The two files' chunks (chunks.h); the parts below take them by pointer.
struct HEX_SOURCE;
struct C_DESTINATION;

// Reader (reader.cpp): yields OUTCOME_OK for a whole record, else the cause of a malformed one
// (OUTCOME_NO_COLON, OUTCOME_BAD_PREAMBLE, OUTCOME_TOO_LONG), or OUTCOME_CANNOT_READ_SOURCE
// when a failed read cut it short; main.cpp prints its message.
OUTCOME readRecord(HEX_SOURCE *source, INTEL_HEX_RECORD *current);

// Writer (writer.cpp): appends the array's opening line, then one block per record.
void writeHeader(C_DESTINATION *destination);
void writeRecord(C_DESTINATION *destination, const INTEL_HEX_RECORD *current);

// Fast path (fastpath.cpp): converts the records in standard form, of 1 to 16 data bytes and
// a type other than 1, that stand next in the source, writing their blocks; stops before any
// other record, at the end of the input, or when a write has failed. Yields whether it
// converted any.
bool convertStandardRecords(HEX_SOURCE *source, C_DESTINATION *destination);
// Whether a record's text starts as the commonest record's does, 16 data bytes of type 0,
// which the fast path takes on a path of its own once its digits pass.
bool isCommonRecord(const unsigned char *record);
// Whether the fast path uses its wide kernel (x86-64 only): true where it is built. The
// fuzz targets clear it to hold the portable kernel to the same results.
extern bool fastPathWide;
#ifdef OSTREL_KERNEL_COUNTS
// The tests' build counts the records that each kernel converts, [0] the portable one's and
// [1] the wide one's, to show which kernel runs: the output can't.
extern unsigned long kernelRecords[2];
#endif

// The record loop (convert.cpp): given the first record, read whole, writes the opening line
// and the blocks of it and of every record after it, up to the first end-of-file record.
// Yields OUTCOME_OK, or the reader's failure; stops early, yielding OUTCOME_OK, when a write
// has failed, which destination->failed then tells.
OUTCOME convertRecords(HEX_SOURCE *source, C_DESTINATION *destination, INTEL_HEX_RECORD *current);

#endif
