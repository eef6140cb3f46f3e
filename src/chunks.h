// The two files' chunks: the source read and the destination written a chunk at a time
// (chunks.cpp), the texts that hold them, and their sizes.
#ifndef OSTREL_CHUNKS_H
#define OSTREL_CHUNKS_H

#include "ostrel.h"

#include <cstddef>
#include <cstdio>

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

#endif
