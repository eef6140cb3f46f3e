// Writes the records as one C array initializer, a block per record.
#include "ostrel.h"

// Longest block: "   {\n" 5 + Length "      16,\n" 10 + Address "      0xffffffff,\n" 18
// + Type "      -2147483648,\n" 19 + "      {" 7 + 16 data bytes "0x00" 64 with 15 commas
// and "}\n" 2 + "    },\n" 7 = 147.
enum { BLOCK_SIZE = 147 };

static char *putText(char *out, const char *text) {
    while (*text)
        *out++ = *text++;
    return out;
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

// Like printf's "%0*x": lowercase hexadecimal, zero-padded to at least minDigits.
static char *putHex(char *out, UInt32 value, int minDigits) {
    static const char hexDigits[] = "0123456789abcdef";
    int n = 8;
    while (n > minDigits && (value >> (4 * (n - 1))) == 0)
        --n;
    while (n > 0)
        *out++ = hexDigits[(value >> (4 * --n)) & 0xf];
    return out;
}

void writeHeader(FILE *outFile) {
    fputs("INTEL_HEX_RECORD tevraHex[] = {\n", outFile);
}

void writeRecord(FILE *outFile, const INTEL_HEX_RECORD *current) {
    char block[BLOCK_SIZE];
    char *out = putText(block, "   {\n      ");
    out = putDecimal(out, current->Length);
    out = putText(out, ",\n      0x");
    out = putHex(out, current->Address, 4);
    out = putText(out, ",\n      ");
    out = putDecimal(out, current->Type);
    out = putText(out, ",\n      {");
    if (current->Type == 1) {
        out = putText(out, "0}\n   }\n};");
    } else if (current->Length == 0) {
        // An empty data list still gets one element, so that the block stays balanced.
        out = putText(out, "0}\n    },\n");
    } else {
        for (UInt16 count = 0; count < current->Length; ++count) {
            out = putText(out, "0x");
            out = putHex(out, current->Data[count], 2);
            out = putText(out, count == current->Length - 1 ? "}\n" : ",");
        }
        out = putText(out, "    },\n");
    }
    fwrite(block, 1, (size_t)(out - block), outFile);
}
