// Ostrel: converts an Intel HEX file into a C array of INTEL_HEX_RECORD initializers.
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

int OSTREL_MAIN(int argc, PATH_CHAR *argv[]) {
    ignoreWriteSignals();
    if (argc != 3) {
        printf("Proper usage: Ostrel source.hex dest.c\n");
        // Status 0, not 1: scripts and builds have always seen a usage message end this way.
        return STATUS_OK;
    }
    FILE *inFile = openSource(argv[1]);
    if (inFile == nullptr) {
        printf("Could not open source file\n");
        return STATUS_FILE_ERROR;
    }
    if (isDirectory(inFile)) {
        printf("Could not open source file\n");
        fclose(inFile);
        return STATUS_FILE_ERROR;
    }
    // Refused at once where the paths already show one file; the check that counts is made on
    // the open destination below.
    if (namesSource(inFile, argv[2])) {
        printf("Source and destination are the same file\n");
        fclose(inFile);
        return STATUS_FILE_ERROR;
    }
    // The converter reads and writes whole chunks of its own: the streams need no buffers.
    setvbuf(inFile, nullptr, _IONBF, 0);
    startSource(&source, sourceText, inFile, CHUNK_SIZE);

    // The destination is made only once the source has shown a whole record: a source that is
    // no HEX file (the two arguments swapped, say) must not cost an existing destination.
    INTEL_HEX_RECORD current;
    int status = readRecord(&source, &current);
    if (status != STATUS_OK) {
        fclose(inFile);
        return status;
    }
    FILE *outFile = nullptr;
    SOURCE_START start = {source.start, source.startKept};
    int opened = openDestination(inFile, argv[2], start, &outFile);
    if (opened != DESTINATION_OPEN) {
        printf(opened == DESTINATION_IS_SOURCE ? "Source and destination are the same file\n"
                                               : "Could not create destination file\n");
        fclose(inFile);
        return STATUS_FILE_ERROR;
    }
    setvbuf(outFile, nullptr, _IONBF, 0);
    reserveDestination(inFile, outFile);
    startDestination(&destination, destinationText, outFile, reserveAhead);

    status = convertRecords(&source, &destination, &current);
    if (status != STATUS_OK) {
        closeStreams(inFile, outFile);
        return status;
    }
    if (!closeStreams(inFile, outFile)) {
        printf("Could not write destination file\n");
        return STATUS_FILE_ERROR;
    }
    return STATUS_OK;
}
