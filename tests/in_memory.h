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
    int status;
    std::string text;   // empty when the first record fails: the destination is not made
    bool opened;        // both in-memory streams opened
    bool written;       // every write succeeded
    UInt32 finalLength; // Length of the last record that the reader read
};

alignas(TEXT_ALIGNMENT) inline unsigned char memorySourceText[SOURCE_TEXT_SIZE];
alignas(TEXT_ALIGNMENT) inline char memoryDestinationText[DESTINATION_TEXT_SIZE];

// Reads the source `readSize` characters at a time, with the fast path's wide kernel or its
// portable one.
inline MEMORY_RUN convertInMemory(const void *bytes, size_t size, size_t readSize, bool wide) {
    static HEX_SOURCE source;
    static C_DESTINATION destination;
    MEMORY_RUN run{-1, "", false, false, 0};
    fastPathWide = wide;
    FILE *inFile = fmemopen(const_cast<void *>(bytes), size, "r");
    char *text = nullptr;
    size_t textSize = 0;
    FILE *outFile = open_memstream(&text, &textSize);
    if (inFile == nullptr || outFile == nullptr)
        return run;
    run.opened = true;
    startSource(&source, memorySourceText, inFile, readSize);
    startDestination(&destination, memoryDestinationText, outFile, nullptr);

    INTEL_HEX_RECORD current;
    memset(&current, 0, sizeof current);
    run.status = readRecord(&source, &current);
    if (run.status == STATUS_OK)
        run.status = convertRecords(&source, &destination, &current);
    run.finalLength = current.Length;
    run.written = flushDestination(&destination);
    fclose(inFile);
    fclose(outFile);
    run.text.assign(text, textSize);
    free(text);
    return run;
}

#endif
