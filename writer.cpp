// Writes the records as one C array initializer, a block per record.
#include "ostrel.h"

#include <array>
#include <cstring>

// Longest block: "   {\n" 5 + Length "      16,\n" 10 + Address "      0xffffffff,\n" 18
// + Type "      -2147483648,\n" 19 + "      {" 7 + 16 data bytes "0x00" 64 with 15 commas
// and "}\n" 2 + "    },\n" 7 = 147. The last byte's padded copy ends earlier, at 142.
enum { BLOCK_SIZE = 147 };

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

void writeHeader(FILE *outFile) {
    fputs("INTEL_HEX_RECORD tevraHex[] = {\n", outFile);
}

void writeRecord(FILE *outFile, const INTEL_HEX_RECORD *current) {
    char block[BLOCK_SIZE];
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
        // The last byte's comma becomes the list's closing.
        out = putText(out - 1, "}\n    },\n");
    }
    fwrite(block, 1, (size_t)(out - block), outFile);
}
