// The contract between the driver, the reader, the writer and the fast path.
#ifndef OSTREL_H
#define OSTREL_H

#include <cstddef>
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
    STATUS_FILE_ERROR = 1, // a file that cannot be opened, read or written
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

// The longest record in standard form: ":" 1 + byte count 2 + address 4 + type 2 + 16 data
// bytes 32 + checksum 2 + line end 2 = 45 characters.
enum { RECORD_TEXT = 45 };

// The longest block of text that one record gives: "   {\n" 5 + Length "      16,\n" 10
// + Address "      0xffffffff,\n" 18 + Type "      -2147483648,\n" 19 + "      {" 7 + 16 data
// bytes "0x00" 64 with 15 commas and "}\n" 2 + "    },\n" 7 = 147.
enum { BLOCK_TEXT = 147 };

// Blocks of 256 KiB: reading and writing then cost few system calls. KEPT_TEXT is what is kept
// before the block being read: the start of a record that the last block cut, shorter than
// RECORD_TEXT, so that the whole record stands in one piece.
//
// Built with OSTREL_SMALL_BLOCKS, for the tests, blocks are 64 bytes: the text then moves
// every record, where real blocks move it only once in 256 KiB.
#ifdef OSTREL_SMALL_BLOCKS
enum { IO_BLOCK = 64, KEPT_TEXT = 64 };
#else
enum { IO_BLOCK = 256 * 1024, KEPT_TEXT = 4096 };
#endif
static_assert((int)KEPT_TEXT >= (int)RECORD_TEXT && IO_BLOCK % 64 == 0,
              "a cut record fits before a block");

// The source, read in blocks: the unread characters are text[next] to text[end - 1]. Blocks
// are read to an address aligned to 64 bytes, as reads into a misaligned buffer cost the
// system far more. 64 bytes after the last block may be loaded, never used.
struct HEX_SOURCE {
    alignas(4096) unsigned char text[KEPT_TEXT + IO_BLOCK + 64];
    FILE *file;
    size_t blockSize; // what one read asks for: IO_BLOCK, or less to test the cuts
    size_t next, end;
    bool ended;      // nothing more can be read: the input has ended, or a read has failed
    bool readFailed; // a read has failed
    bool endMet;     // the reader has wanted a character past the last one read
};

// The destination: text[0] to text[used - 1] is waiting to be written. It is written in
// whole blocks of IO_BLOCK, as the system writes a file fastest in whole pages; the record
// block that crosses the end of one is finished in the room after it.
struct C_DESTINATION {
    alignas(4096) char text[IO_BLOCK + BLOCK_TEXT];
    FILE *file;
    size_t used;
    bool failed; // a write has failed; nothing more is written
};

// Reader: startSource first; readRecord yields 0 for a whole record, else 2, 3 or 4 for a
// malformed one, or 1 when a failed read cut it short, after printing why.
void startSource(HEX_SOURCE *source, FILE *inFile, size_t blockSize);
int readRecord(HEX_SOURCE *source, INTEL_HEX_RECORD *current);
// Makes at least `wanted` unread characters, at most RECORD_TEXT, stand in one piece;
// false when the input ends before.
bool fillSource(HEX_SOURCE *source, size_t wanted);

// Writer: appends the array's opening line, then one block per record; flushDestination
// writes all that waits and yields false when a write has failed.
void startDestination(C_DESTINATION *destination, FILE *outFile);
void writeHeader(C_DESTINATION *destination);
void writeRecord(C_DESTINATION *destination, const INTEL_HEX_RECORD *current);
bool flushDestination(C_DESTINATION *destination);
// Room for one more block of at most BLOCK_TEXT characters, writing a full IO_BLOCK first;
// the caller adds what it puts there to `used`.
char *blockRoom(C_DESTINATION *destination);

// Fast path: converts the records in standard form, of 1 to 16 data bytes and a type other
// than 1, that stand next in the source, writing their blocks and setting Length and Type
// (not Address or Data) as each is done; stops before any other record, at the end of the
// input, or when a write has failed. Yields whether it converted any.
bool convertStandardRecords(HEX_SOURCE *source, C_DESTINATION *destination,
                            INTEL_HEX_RECORD *current);
// Whether the fast path uses its wide kernel (x86-64 only): true where it is built. The
// fuzz target clears it to hold the portable kernel to the same results.
extern bool fastPathWide;

#endif
