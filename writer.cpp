// Writes the records as one C array initializer, a block per record.
#include "ostrel.h"

#include <array>
#include <cstring>

static constexpr char hexDigits[] = "0123456789abcdef";

// Copies a literal without its terminating zero; its length is known when compiling.
template <size_t N> static char *putText(char *out, const char (&text)[N]) {
    memcpy(out, text, N - 1);
    return out + N - 1;
}

// Like printf's "%d" of the field's bits taken as a signed 32-bit number.
static char *putDecimal(char *out, UInt32 value) {
    UInt32 magnitude = value;
    if (value & 0x80000000u) {
        *out++ = '-';
        magnitude = 0u - value;
    }
    char digits[10];
    int n = 0;
    do {
        digits[n++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

// Like printf's "%04x": lowercase hexadecimal, at least four digits.
static char *putAddress(char *out, UInt32 value) {
    int n = 4;
    while (n < 8 && (value >> (4 * n)) != 0)
        ++n;
    while (n > 0)
        *out++ = hexDigits[(value >> (4 * --n)) & 0xf];
    return out;
}

// "0x%02x," of every byte value, padded to eight characters so that one fixed-size copy
// writes a list element; the next element overwrites the padding.
static constexpr std::array<std::array<char, 8>, 256> makeByteTexts() {
    std::array<std::array<char, 8>, 256> texts{};
    for (int value = 0; value < 256; ++value)
        texts[value] = {'0', 'x', hexDigits[value >> 4], hexDigits[value & 0xf], ',', 0, 0, 0};
    return texts;
}
static constexpr std::array<std::array<char, 8>, 256> byteTexts = makeByteTexts();

void startDestination(C_DESTINATION *destination, FILE *outFile) {
    destination->file = outFile;
    destination->used = 0;
    destination->failed = false;
}

// Writes `size` characters from the start of the text, unless a write has failed before.
static void writeText(C_DESTINATION *destination, size_t size) {
    if (!destination->failed)
        destination->failed = fwrite(destination->text, 1, size, destination->file) != size;
}

bool flushDestination(C_DESTINATION *destination) {
    writeText(destination, destination->used);
    destination->used = 0;
    return !destination->failed;
}

char *blockRoom(C_DESTINATION *destination) {
    if (destination->used >= IO_BLOCK) {
        // One block, unless the blocks are smaller than a record's text, as in the tests.
        size_t whole = destination->used - destination->used % IO_BLOCK;
        writeText(destination, whole);
        destination->used -= whole;
        memmove(destination->text, destination->text + whole, destination->used);
    }
    return destination->text + destination->used;
}

void writeHeader(C_DESTINATION *destination) {
    char *block = blockRoom(destination);
    destination->used += (size_t)(putText(block, "INTEL_HEX_RECORD tevraHex[] = {\n") - block);
}

void writeRecord(C_DESTINATION *destination, const INTEL_HEX_RECORD *current) {
    char *block = blockRoom(destination);
    char *out = putText(block, "   {\n      ");
    out = putDecimal(out, current->Length);
    out = putText(out, ",\n      0x");
    out = putAddress(out, current->Address);
    out = putText(out, ",\n      ");
    out = putDecimal(out, current->Type);
    out = putText(out, ",\n      {");
    if (current->Type == 1) {
        out = putText(out, "0}\n   }\n};\n");
    } else if (current->Length == 0) {
        // An empty data list still gets one element, so that the block stays balanced.
        out = putText(out, "0}\n    },\n");
    } else {
        const UInt8 *byte = current->Data;
        const UInt8 *end = byte + current->Length;
        do {
            memcpy(out, byteTexts[*byte].data(), 8);
            out += 5;
        } while (++byte != end);
        // The last byte's comma becomes the list's closing. The last padded copy ends at
        // 142 characters, within BLOCK_TEXT.
        out = putText(out - 1, "}\n    },\n");
    }
    destination->used += (size_t)(out - block);
}
