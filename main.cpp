// Ostrel: converts an Intel HEX file into a C array of INTEL_HEX_RECORD initializers.
#include "ostrel.h"

#include "platform.h"

// The two files' blocks: static, as they are too large for the stack.
static HEX_SOURCE source;
static C_DESTINATION destination;

// Writes what waits, then closes both streams, the source first; false when any write to the
// destination failed. Not every C library's fclose reports a failed write, so each write is
// checked as it is made.
static bool closeStreams(FILE *inFile, FILE *outFile) {
    bool written = flushDestination(&destination);
    fclose(inFile);
    return fclose(outFile) == 0 && written;
}

int main(int argc, char *argv[]) {
    if (argc != 3) {
        printf("Proper usage: Ostrel source.hex dest.c\n");
        return STATUS_OK;
    }
    FILE *inFile = fopen(argv[1], "rb");
    if (inFile == nullptr) {
        printf("Could not open source file\n");
        return STATUS_FILE_ERROR;
    }
    if (isDirectory(inFile)) {
        printf("Could not open source file\n");
        fclose(inFile);
        return STATUS_FILE_ERROR;
    }
    // Opening the destination would empty the source before its first record is read.
    if (isSameFile(inFile, argv[2])) {
        printf("Source and destination are the same file\n");
        fclose(inFile);
        return STATUS_FILE_ERROR;
    }
    // The converter reads and writes whole blocks of its own: the streams need none.
    setvbuf(inFile, nullptr, _IONBF, 0);
    startSource(&source, inFile, IO_BLOCK);

    // The destination is made only once the source has shown a whole record: a source that is
    // no HEX file (the two arguments swapped, say) must not cost an existing destination.
    INTEL_HEX_RECORD current;
    int status = readRecord(&source, &current);
    if (status != STATUS_OK) {
        fclose(inFile);
        return status;
    }
    FILE *outFile = fopen(argv[2], "wb");
    if (outFile == nullptr) {
        printf("Could not create destination file\n");
        fclose(inFile);
        return STATUS_FILE_ERROR;
    }
    setvbuf(outFile, nullptr, _IONBF, 0);
    startDestination(&destination, outFile);

    writeHeader(&destination);
    writeRecord(&destination, &current);
    while (current.Type != 1 && !destination.failed) {
        if (convertStandardRecords(&source, &destination, &current))
            continue;
        status = readRecord(&source, &current);
        if (status != STATUS_OK) {
            closeStreams(inFile, outFile);
            return status;
        }
        writeRecord(&destination, &current);
    }

    if (!closeStreams(inFile, outFile)) {
        printf("Could not write destination file\n");
        return STATUS_FILE_ERROR;
    }
    return STATUS_OK;
}
