// The program's conversion of bytes in memory, as its driver runs it: the first record read
// before anything is written, then the program's own record loop. For the fuzz targets and
// the tests that convert many sources in one process.
#ifndef OSTREL_TESTS_IN_MEMORY_H
#define OSTREL_TESTS_IN_MEMORY_H

#include "../src/chunks.h"
#include "../src/ostrel.h"

#include <cstdlib>
#include <cstring>
#include <string>

struct MEMORY_RUN {
    int status;         // an OUTCOME, or -1 when a stream does not open
    std::string text;   // empty when the first record fails: the destination is not made
    bool opened;        // both in-memory streams opened
    bool written;       // every write succeeded
    UInt32 finalLength; // Length of the last record that the reader read
};

alignas(TEXT_ALIGNMENT) inline unsigned char memorySourceText[SOURCE_TEXT_SIZE];
alignas(TEXT_ALIGNMENT) inline char memoryDestinationText[DESTINATION_TEXT_SIZE];

// The two in-memory streams and the chunks on them, set up as main sets up the files': the
// one driver of main's steps for the tests in this process and the fuzz targets.
struct MEMORY_FILES {
    FILE *inFile = nullptr, *outFile = nullptr;
    char *text = nullptr;
    size_t textSize = 0;
};

// Opens bytes as the source, read `readSize` characters at a time, and a growing text as the
// destination, with the fast path's wide kernel or its portable one; false when a stream does
// not open.
inline bool openInMemory(const void *bytes, size_t size, size_t readSize, bool wide,
                         HEX_SOURCE *source, C_DESTINATION *destination, MEMORY_FILES *files) {
    fastPathWide = wide;
    files->inFile = fmemopen(const_cast<void *>(bytes), size, "r");
    files->outFile = open_memstream(&files->text, &files->textSize);
    if (files->inFile == nullptr || files->outFile == nullptr)
        return false;
    startSource(source, memorySourceText, files->inFile, readSize);
    startDestination(destination, memoryDestinationText, files->outFile, nullptr);
    return true;
}

// Closes both streams, the source first, and gives the destination's text.
inline std::string closeInMemory(MEMORY_FILES *files) {
    fclose(files->inFile);
    fclose(files->outFile);
    std::string text(files->text, files->textSize);
    free(files->text);
    return text;
}

// Reads the source `readSize` characters at a time, with the fast path's wide kernel or its
// portable one.
inline MEMORY_RUN convertInMemory(const void *bytes, size_t size, size_t readSize, bool wide) {
    static HEX_SOURCE source;
    static C_DESTINATION destination;
    MEMORY_RUN run{-1, "", false, false, 0};
    MEMORY_FILES files;
    if (!openInMemory(bytes, size, readSize, wide, &source, &destination, &files))
        return run;
    run.opened = true;
    INTEL_HEX_RECORD current;
    memset(&current, 0, sizeof current);
    run.status = readRecord(&source, &current);
    if (run.status == OUTCOME_OK)
        run.status = convertRecords(&source, &destination, &current);
    run.finalLength = current.Length;
    run.written = flushDestination(&destination);
    run.text = closeInMemory(&files);
    return run;
}

#endif
