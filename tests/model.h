// The converter written plainly with the C library's formatted input and output: the model
// that the reader's hand-written field scanning and the fast path follow, but for two choices
// of the program's own: a data pair that converts nothing gives 0, and "0x" is no prefix (so
// inputs holding an x cannot be compared with it). The fuzz targets and the tests at real
// block sizes hold the program to it.
#ifndef OSTREL_TESTS_MODEL_H
#define OSTREL_TESTS_MODEL_H

#include "../src/outcome.h"

#include <cstdint>
#include <cstdio>
#include <string>

struct MODEL_RECORD {
    uint32_t Length, Address, Type;
    uint8_t Data[16];
};

// Reads one record; yields the program's outcome for it: OUTCOME_OK, or the cause of its
// failure.
inline OUTCOME modelRead(FILE *inFile, MODEL_RECORD *current) {
    if (getc(inFile) != ':')
        return OUTCOME_NO_COLON;
    unsigned long length, address, type;
    if (fscanf(inFile, "%2lX%4lX%2lX", &length, &address, &type) != 3)
        return OUTCOME_BAD_PREAMBLE;
    current->Length = (uint32_t)length;
    current->Address = (uint32_t)address;
    current->Type = (uint32_t)type;
    if (current->Length > 16)
        return OUTCOME_TOO_LONG;
    char data[3] = {0, 0, 0};
    for (uint16_t count = 0; count < current->Length; ++count) {
        data[0] = (char)getc(inFile);
        data[1] = (char)getc(inFile);
        unsigned int currentByte = 0;
        sscanf(data, "%X", &currentByte);
        current->Data[count] = (uint8_t)currentByte;
    }
    unsigned long checksum;
    int converted = fscanf(inFile, "%2lx", &checksum);
    (void)converted;
    getc(inFile);
    getc(inFile);
    return OUTCOME_OK;
}

// One record's block as printf's formats write it.
inline std::string modelBlock(const MODEL_RECORD &record) {
    char text[64];
    snprintf(text, sizeof text, "   {\n      %d,\n      0x%04x,\n      %d,\n      {",
             (int)record.Length, record.Address, (int)record.Type);
    std::string block = text;
    if (record.Type == 1)
        return block + "0}\n   }\n};\n";
    if (record.Length == 0)
        block += "0}\n";
    for (uint32_t count = 0; count < record.Length; ++count) {
        snprintf(text, sizeof text, "0x%02x%s", record.Data[count],
                 count == record.Length - 1 ? "}\n" : ",");
        block += text;
    }
    return block + "    },\n";
}

inline const char modelHeader[] = "INTEL_HEX_RECORD tevraHex[] = {\n";

// Whether the model can judge these bytes as the program does: not where an x stands, since
// the C library's conversions take "0x" as a prefix, which the program does not (reader.cpp).
inline bool modelCanJudge(const std::string &bytes) {
    return bytes.find_first_of("xX") == std::string::npos;
}

struct MODEL_RUN {
    int status;
    std::string text; // empty when the first record fails: the destination is not made
};

// Goes on converting from inFile, appending to run: the blocks of the records read, up to
// the first end-of-file record or the first that fails.
inline void modelConvertRest(FILE *inFile, MODEL_RUN *run) {
    MODEL_RECORD record{};
    for (;;) {
        run->status = modelRead(inFile, &record);
        if (run->status != OUTCOME_OK)
            return;
        run->text += (run->text.empty() ? modelHeader : "") + modelBlock(record);
        if (record.Type == 1)
            return;
    }
}

inline MODEL_RUN modelConvert(const void *bytes, size_t size) {
    MODEL_RUN run{OUTCOME_OK, ""};
    FILE *inFile = fmemopen(const_cast<void *>(bytes), size, "r");
    if (inFile == nullptr)
        return {-1, "the model's stream did not open"};
    modelConvertRest(inFile, &run);
    fclose(inFile);
    return run;
}

#endif
