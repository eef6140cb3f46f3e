// Ostrel: converts an Intel HEX file into a C array of INTEL_HEX_RECORD initializers.
//
// The stages of a run, in order: the command line and the source (here, and the platform
// layer, platform.h); the first record (reader.cpp, from the chunks of chunks.cpp); the
// destination, opened, locked and judged (platform.cpp and the system's platform file); the
// record loop (convert.cpp), which hands records to the fast path (fastpath.cpp) or the reader
// and the writer (writer.cpp); then the end, with the one message and the status (here).
#include "chunks.h"
#include "ostrel.h"
#include "platform.h"

#include <cstdio>

// The two files' texts: static, as they are too large for the stack.
alignas(TEXT_ALIGNMENT) static unsigned char sourceText[SOURCE_TEXT_SIZE];
alignas(TEXT_ALIGNMENT) static char destinationText[DESTINATION_TEXT_SIZE];
static HEX_SOURCE source;
static C_DESTINATION destination;

// Writes what waits, ends the destination there, then closes both streams, the source first;
// false when any write to the destination failed. Not every C library's fclose reports a
// failed write, so each write is checked as it is made.
static bool closeStreams(FILE *inFile, FILE *outFile) {
    bool written = flushDestination(&destination);
    bool ended = endDestination(outFile, destination.written);
    fclose(inFile);
    return fclose(outFile) == 0 && written && ended;
}

// Every way a run ends (outcome.h), in its order, and its exit status and message: the one
// place where the statuses and the messages stand.
static const struct {
    int status;
    const char *message;
} endings[] = {
    {0, ""},
    // Status 0, not 1: scripts and builds have always seen a usage message end this way.
    {0, "Proper usage: Ostrel source.hex dest.c\n"},
    {1, "Could not open source file\n"},
    {1, "Source and destination are the same file\n"},
    {1, "Could not read source file\n"},
    {1, "Could not create destination file\n"},
    {1, "Could not write destination file\n"},
    // Without a line end, as scripts that match the message have always seen it.
    {2, "A line did not begin with a colon"},
    {3, "Could not read line preamble\n"},
    {4, "Specified length is too long\n"},
};
static_assert(sizeof endings / sizeof endings[0] == OUTCOME_TOO_LONG + 1, "an ending a cause");

// Prints the outcome's message, if it has one, and gives its status. Unchecked: a message that
// can't be written changes nothing of the run (see ignoreWriteSignals).
static int end(OUTCOME outcome) {
    printf("%s", endings[outcome].message);
    return endings[outcome].status;
}

int OSTREL_MAIN(int argc, PATH_CHAR *argv[]) {
    ignoreWriteSignals();
    if (argc != 3)
        return end(OUTCOME_USAGE);
    FILE *inFile = openSource(argv[1]);
    if (inFile == nullptr)
        return end(OUTCOME_CANNOT_OPEN_SOURCE);
    if (isDirectory(inFile)) {
        fclose(inFile);
        return end(OUTCOME_CANNOT_OPEN_SOURCE);
    }
    // Refused at once where the paths already show one file; the check that counts is made on
    // the open destination below.
    if (namesSource(inFile, argv[2])) {
        fclose(inFile);
        return end(OUTCOME_SAME_FILE);
    }
    // The converter reads and writes whole chunks of its own: the streams need no buffers.
    setvbuf(inFile, nullptr, _IONBF, 0);
    startSource(&source, sourceText, inFile, CHUNK_SIZE);

    // The destination is made only once the source has shown a whole record: a source that is
    // no HEX file (the two arguments swapped, say) must not cost an existing destination.
    INTEL_HEX_RECORD current;
    OUTCOME status = readRecord(&source, &current);
    if (status != OUTCOME_OK) {
        fclose(inFile);
        return end(status);
    }
    FILE *outFile = nullptr;
    SOURCE_START start = {source.start, source.startKept};
    OUTCOME opened = openDestination(inFile, argv[2], start, &outFile);
    if (opened != OUTCOME_OK) {
        fclose(inFile);
        return end(opened);
    }
    setvbuf(outFile, nullptr, _IONBF, 0);
    reserveDestination(inFile, outFile);
    startDestination(&destination, destinationText, outFile, reserveAhead);

    status = convertRecords(&source, &destination, &current);
    if (status != OUTCOME_OK) {
        // The message comes before the streams are closed.
        int ended = end(status);
        closeStreams(inFile, outFile);
        return ended;
    }
    if (!closeStreams(inFile, outFile))
        return end(OUTCOME_CANNOT_WRITE_DESTINATION);
    return end(OUTCOME_OK);
}
