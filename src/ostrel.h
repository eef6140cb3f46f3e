// The contract between the driver and the parts it runs: the record, the two files' chunks,
// the reader, the writer, the fast path and the record loop.
//
// Words used throughout: a record is one line of the HEX source; its block is the initializer
// that the writer makes of it in the C text; a chunk is what one read or one write moves.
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

// Exit statuses; readRecord yields 1 to 4 too.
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
enum { MAX_RECORD_TEXT = 45 };

// The longest block that one record gives: "   {\n" 5 + Length "      16,\n" 10 + Address
// "      0xffffffff,\n" 18 + Type "      -2147483648,\n" 19 + "      {" 7 + 16 data bytes
// "0x00" 64 with 15 commas and "}\n" 2 + "    },\n" 7 = 147.
enum { MAX_BLOCK_TEXT = 147 };

// Chunks of 256 KiB: reading and writing then cost few system calls. CARRY_ROOM, before the
// chunk being read, takes the start of a record that the last chunk cut, so that the whole
// record stands in one piece; it keeps the chunk aligned.
//
// Built with OSTREL_SMALL_CHUNKS, for the tests, chunks are 64 bytes: the text then moves
// every record, where real chunks move it only once in 256 KiB.
#ifdef OSTREL_SMALL_CHUNKS
enum { CHUNK_SIZE = 64, CARRY_ROOM = 64 };
#else
enum { CHUNK_SIZE = 256 * 1024, CARRY_ROOM = 4096 };
#endif
static_assert((int)CARRY_ROOM >= (int)MAX_RECORD_TEXT && CHUNK_SIZE % 64 == 0,
              "a cut record fits before a chunk, and chunks stay aligned");

// The fast path's kernels load whole vectors, which may reach this far past the source's last
// character; what they load there is never used.
enum { LOAD_SLACK = 64 };

// The two files' texts. Each is a static array of its own, aligned to a page, as reads into a
// misaligned buffer cost the system far more: nothing of the program's stands after it, so
// that the sanitizer sees any access past its end. The source's chunks are read to
// text + CARRY_ROOM; the destination's room after a chunk takes the block that crosses the
// chunk's end, with the padding that the writer's fixed-size copies put past its last
// character.
enum {
    SOURCE_TEXT_SIZE = CARRY_ROOM + CHUNK_SIZE + LOAD_SLACK,
    DESTINATION_TEXT_SIZE = CHUNK_SIZE + MAX_BLOCK_TEXT,
    TEXT_ALIGNMENT = 4096
};

// The source's first bytes that are kept apart from its text, to compare a destination with:
// 4 KiB, or all of a shorter source.
enum { SOURCE_START_SIZE = 4096 };

// The source, read in chunks: the unread characters are text[next] to text[end - 1].
struct HEX_SOURCE {
    unsigned char *text; // SOURCE_TEXT_SIZE characters
    FILE *file;
    size_t readSize; // what one read asks for: CHUNK_SIZE, or less to test the cuts
    size_t next, end;
    bool ended;      // nothing more can be read: the input has ended, or a read has failed
    bool readFailed; // a read has failed
    bool endMet;     // the reader has wanted a character past the last one read
    // The source's first characters, as its first reads gave them, however long the first
    // record: start[0] to start[startKept - 1].
    unsigned char start[SOURCE_START_SIZE];
    size_t startKept;
};

// Called after each write to the destination with the characters written so far; the
// platform layer reserves the file's space ahead of them (see platform.h).
typedef void RESERVE_AHEAD(FILE *outFile, unsigned long long written);

// The destination: text[0] to text[used - 1] is waiting to be written. It is written in whole
// chunks, as the system writes a file fastest in whole pages.
struct C_DESTINATION {
    char *text; // DESTINATION_TEXT_SIZE characters
    FILE *file;
    size_t used;
    bool failed;                 // a write has failed; nothing more is written
    unsigned long long written;  // characters written, where the file ends
    RESERVE_AHEAD *reserveAhead; // null where no space is reserved
};

// Chunks (chunks.cpp). fillSource makes at least `wanted` unread characters, at most
// MAX_RECORD_TEXT, stand in one piece, and yields false when the input ends or a read fails
// before. roomForBlock gives room for one more block of at most MAX_BLOCK_TEXT characters,
// writing the whole chunks that wait first; the caller adds what it puts there to `used`.
// flushDestination writes all that waits and yields false when any write has failed.
void startSource(HEX_SOURCE *source, unsigned char *text, FILE *inFile, size_t readSize);
bool fillSource(HEX_SOURCE *source, size_t wanted);
void startDestination(C_DESTINATION *destination, char *text, FILE *outFile,
                      RESERVE_AHEAD *reserveAhead);
char *roomForBlock(C_DESTINATION *destination);
bool flushDestination(C_DESTINATION *destination);

// Reader (reader.cpp): yields 0 for a whole record, else 2, 3 or 4 for a malformed one, or 1
// when a failed read cut it short, after printing why.
int readRecord(HEX_SOURCE *source, INTEL_HEX_RECORD *current);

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
// Yields 0, or the reader's failure; stops early, yielding 0, when a write has failed, which
// destination->failed then tells.
int convertRecords(HEX_SOURCE *source, C_DESTINATION *destination, INTEL_HEX_RECORD *current);

#endif
