// Feeds arbitrary bytes through the reader and the writer over in-memory streams, record by
// record as the program does, and checks what the program promises for every input:
// - a read ends with 0, 2, 3 or 4, and a successful one leaves Length at most 16;
// - where the input has no "0x" prefix in it, the reader takes exactly what the standard
//   formatted input functions take from it, field by field;
// - the text written is the opening line and one whole block per record read, the array
//   closed exactly when an end-of-file record was read, as printf's formats would write it.
// The sanitizers it is built with catch every access out of bounds.
#include "../../ostrel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "broken: %s\n", what);
        abort();
    }
}

// The record reader written with the standard formatted input functions: the model that the
// reader's hand-written field scanning follows, but for two choices of the program's own:
// a data pair that converts nothing gives 0, and "0x" is no prefix (so inputs holding an x
// are not compared).
int referenceRead(FILE *inFile, INTEL_HEX_RECORD *current) {
    if (getc(inFile) != ':')
        return STATUS_NO_COLON;
    unsigned long length, address, type;
    if (fscanf(inFile, "%2lX%4lX%2lX", &length, &address, &type) != 3)
        return STATUS_BAD_PREAMBLE;
    current->Length = (UInt32)length;
    current->Address = (UInt32)address;
    current->Type = (UInt32)type;
    if (current->Length > MAX_DATA)
        return STATUS_TOO_LONG;
    char data[3] = {0, 0, 0};
    for (UInt16 count = 0; count < current->Length; ++count) {
        data[0] = (char)getc(inFile);
        data[1] = (char)getc(inFile);
        unsigned int currentByte = 0;
        sscanf(data, "%X", &currentByte);
        current->Data[count] = (UInt8)currentByte;
    }
    unsigned long checksum;
    int converted = fscanf(inFile, "%2lx", &checksum);
    (void)converted;
    getc(inFile);
    getc(inFile);
    return STATUS_OK;
}

// One record's block as printf's formats write it.
std::string expectedBlock(const INTEL_HEX_RECORD &record) {
    char text[64];
    snprintf(text, sizeof text, "   {\n      %d,\n      0x%04x,\n      %d,\n      {",
             (int)record.Length, record.Address, (int)record.Type);
    std::string block = text;
    if (record.Type == 1)
        return block + "0}\n   }\n};\n";
    if (record.Length == 0)
        block += "0}\n";
    for (UInt32 count = 0; count < record.Length; ++count) {
        snprintf(text, sizeof text, "0x%02x%s", record.Data[count],
                 count == record.Length - 1 ? "}\n" : ",");
        block += text;
    }
    return block + "    },\n";
}

bool sameRecord(const INTEL_HEX_RECORD &a, const INTEL_HEX_RECORD &b) {
    return a.Length == b.Length && a.Address == b.Address && a.Type == b.Type &&
           memcmp(a.Data, b.Data, a.Length) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    bool compare = memchr(bytes, 'x', size) == nullptr && memchr(bytes, 'X', size) == nullptr;
    FILE *inFile = fmemopen(const_cast<uint8_t *>(bytes), size, "r");
    FILE *model = fmemopen(const_cast<uint8_t *>(bytes), size, "r");
    char *text = nullptr;
    size_t textSize = 0;
    FILE *outFile = open_memstream(&text, &textSize);
    check(inFile != nullptr && model != nullptr && outFile != nullptr, "streams open");

    std::string expected = "INTEL_HEX_RECORD tevraHex[] = {\n";
    writeHeader(outFile);
    INTEL_HEX_RECORD current, reference;
    memset(&current, 0, sizeof current);
    memset(&reference, 0, sizeof reference);
    bool closed = false;
    for (;;) {
        int status = readRecord(inFile, &current);
        check(status == STATUS_OK || status == STATUS_NO_COLON || status == STATUS_BAD_PREAMBLE ||
                  status == STATUS_TOO_LONG,
              "status is 0, 2, 3 or 4");
        if (compare) {
            check(referenceRead(model, &reference) == status, "status as the model's");
            check(status != STATUS_OK || sameRecord(current, reference), "record as the model's");
        }
        if (status != STATUS_OK)
            break;
        check(current.Length <= MAX_DATA, "Length at most 16");
        writeRecord(outFile, &current);
        expected += expectedBlock(current);
        if (current.Type == 1) {
            closed = true;
            break;
        }
    }
    fclose(inFile);
    fclose(model);
    fclose(outFile);
    check(std::string(text, textSize) == expected, "text is the opening line and whole blocks");
    check(closed == (textSize >= 3 && memcmp(text + textSize - 3, "};\n", 3) == 0),
          "array closed exactly after an end-of-file record");
    free(text);
    return 0;
}
