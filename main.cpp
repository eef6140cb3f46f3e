// Ostrel: converts an Intel HEX file into a C array of INTEL_HEX_RECORD initializers.
#include "ostrel.h"

#include "platform.h"

// Stream buffers large enough that reading and writing cost few system calls.
enum { STREAM_BUFFER_SIZE = 256 * 1024 };
static char inBuffer[STREAM_BUFFER_SIZE];
static char outBuffer[STREAM_BUFFER_SIZE];

// Closes both streams, the source first; false when any write to the destination failed.
// The last block is flushed and checked before closing: not every C library's fclose
// reports a failed flush.
static bool closeStreams(FILE *inFile, FILE *outFile) {
    bool written = fflush(outFile) == 0 && !ferror(outFile);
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
    setvbuf(inFile, inBuffer, _IOFBF, sizeof inBuffer);

    // The destination is made only once the source has shown a whole record: a source that is
    // no HEX file (the two arguments swapped, say) must not cost an existing destination.
    INTEL_HEX_RECORD current;
    int status = readRecord(inFile, &current);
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
    setvbuf(outFile, outBuffer, _IOFBF, sizeof outBuffer);

    writeHeader(outFile);
    for (;;) {
        writeRecord(outFile, &current);
        if (current.Type == 1 || ferror(outFile))
            break;
        status = readRecord(inFile, &current);
        if (status != STATUS_OK) {
            closeStreams(inFile, outFile);
            return status;
        }
    }

    if (!closeStreams(inFile, outFile)) {
        printf("Could not write destination file\n");
        return STATUS_FILE_ERROR;
    }
    return STATUS_OK;
}
