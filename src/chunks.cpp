// The two files' chunks: the source read and the destination written a chunk at a time.
#include "chunks.h"

#include <cassert>
#include <cstring>

void startSource(HEX_SOURCE *source, unsigned char *text, FILE *inFile, size_t readSize) {
    source->text = text;
    source->file = inFile;
    source->readSize = readSize;
    source->next = source->end = CARRY_ROOM;
    source->ended = source->readFailed = source->endMet = false;
    source->startKept = 0;
}

bool fillSource(HEX_SOURCE *source, size_t wanted) {
    assert(source->next <= source->end);
    while (source->end - source->next < wanted) {
        if (source->ended)
            return false;
        // What is left, shorter than the MAX_RECORD_TEXT wanted at most, moves to just before
        // the chunk, which is read to its aligned place.
        if (source->end + source->readSize > CARRY_ROOM + CHUNK_SIZE) {
            size_t left = source->end - source->next;
            memmove(source->text + CARRY_ROOM - left, source->text + source->next, left);
            source->next = CARRY_ROOM - left;
            source->end = CARRY_ROOM;
        }
        size_t got = fread(source->text + source->end, 1, source->readSize, source->file);
        size_t kept = SOURCE_START_SIZE - source->startKept;
        kept = got < kept ? got : kept;
        memcpy(source->start + source->startKept, source->text + source->end, kept);
        source->startKept += kept;
        source->end += got;
        if (got < source->readSize) {
            source->ended = true;
            source->readFailed = ferror(source->file) != 0;
        }
    }
    return true;
}

void startDestination(C_DESTINATION *destination, char *text, FILE *outFile,
                      RESERVE_AHEAD *reserveAhead) {
    destination->text = text;
    destination->file = outFile;
    destination->used = 0;
    destination->failed = false;
    destination->written = 0;
    destination->reserveAhead = reserveAhead;
}

// Writes `size` characters from the start of the text, unless a write has failed before.
static void writeText(C_DESTINATION *destination, size_t size) {
    if (destination->failed)
        return;
    size_t put = fwrite(destination->text, 1, size, destination->file);
    destination->failed = put != size;
    destination->written += put;
    if (!destination->failed && destination->reserveAhead != nullptr)
        destination->reserveAhead(destination->file, destination->written);
}

bool flushDestination(C_DESTINATION *destination) {
    writeText(destination, destination->used);
    destination->used = 0;
    return !destination->failed;
}

char *roomForBlock(C_DESTINATION *destination) {
    if (destination->used >= CHUNK_SIZE) {
        // One chunk, unless chunks are smaller than a block, as in the tests.
        size_t whole = destination->used - destination->used % CHUNK_SIZE;
        writeText(destination, whole);
        destination->used -= whole;
        memmove(destination->text, destination->text + whole, destination->used);
    }
    return destination->text + destination->used;
}
