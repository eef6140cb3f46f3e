// Reads Intel HEX records one at a time, field by field, from a buffered stream.
#include "ostrel.h"

#include <array>
#include <cstring>

// Widths of the scanned fields, a sign included.
enum { LENGTH_WIDTH = 2, ADDRESS_WIDTH = 4, TYPE_WIDTH = 2, CHECKSUM_WIDTH = 2 };

static bool isSpace(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Digit values by character, -1 for anything but a hexadecimal digit: a table, because random
// digits and letters make comparisons' branches unpredictable.
static constexpr std::array<signed char, 256> makeHexTable() {
    std::array<signed char, 256> value{};
    for (int c = 0; c < 256; ++c)
        value[c] = -1;
    for (int d = 0; d < 10; ++d)
        value['0' + d] = (signed char)d;
    for (int d = 0; d < 6; ++d)
        value['a' + d] = value['A' + d] = (signed char)(10 + d);
    return value;
}
static constexpr std::array<signed char, 256> hexTable = makeHexTable();

// Value of a hexadecimal digit of either case, or -1 for any other character or EOF.
static int hexValue(int c) {
    return hexTable[(unsigned char)c];
}

// Scans a hexadecimal number of at most width characters, a sign included, after skipping
// white space. The character that ends it early is left unread. A minus sign wraps the
// value to 32 bits. Returns false when no digit converts; then *value is untouched.
static bool scanNumber(FILE *inFile, int width, UInt32 *value) {
    int c;
    do
        c = getc_unlocked(inFile);
    while (isSpace(c));

    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = getc_unlocked(inFile);
        --width;
    }
    if (hexValue(c) < 0) {
        ungetc(c, inFile);
        return false;
    }
    UInt32 number = 0;
    for (;;) {
        number = number * 16 + (UInt32)hexValue(c);
        if (--width == 0)
            break;
        c = getc_unlocked(inFile);
        if (hexValue(c) < 0) {
            ungetc(c, inFile);
            break;
        }
    }
    *value = negative ? 0u - number : number;
    return true;
}

// Counts the preamble fields that convert, stopping at the first that does not.
static UInt16 scanPreamble(FILE *inFile, INTEL_HEX_RECORD *current) {
    if (!scanNumber(inFile, LENGTH_WIDTH, &current->Length))
        return 0;
    if (!scanNumber(inFile, ADDRESS_WIDTH, &current->Address))
        return 1;
    if (!scanNumber(inFile, TYPE_WIDTH, &current->Type))
        return 2;
    return 3;
}

// Converts one data pair as a text of its two characters: white space, an optional sign, then
// hexadecimal digits. A pair that converts nothing gives 0; a minus sign wraps to 8 bits.
static UInt8 scanPair(const char *pair) {
    int first = hexValue(pair[0]), second = hexValue(pair[1]);
    if (first >= 0)
        return (UInt8)(second >= 0 ? first * 16 + second : first);
    if (second < 0)
        return 0;
    if (isSpace((unsigned char)pair[0]) || pair[0] == '+')
        return (UInt8)second;
    return pair[0] == '-' ? (UInt8)(0u - (UInt32)second) : 0;
}

int readRecord(FILE *inFile, INTEL_HEX_RECORD *current) {
    int colon = getc_unlocked(inFile);
    if (colon != ':') {
        printf("A line did not begin with a colon");
        return STATUS_NO_COLON;
    }
    UInt16 conversions = scanPreamble(inFile, current);
    if (conversions != 3) {
        printf("Could not read line preamble\n");
        return STATUS_BAD_PREAMBLE;
    }
    UInt32 length = current->Length;
    if (length > MAX_DATA) {
        printf("Specified length is too long\n");
        return STATUS_TOO_LONG;
    }
    // The data field is exactly two raw characters a byte: the byte count bounds it, not the
    // line. Past the end of input the characters stand as EOF, which converts nothing.
    char pairs[2 * MAX_DATA];
    size_t wanted = 2 * length;
    size_t got = fread(pairs, 1, wanted, inFile);
    if (got < wanted)
        memset(pairs + got, EOF, wanted - got);
    for (UInt16 count = 0; count < length; ++count)
        current->Data[count] = scanPair(pairs + 2 * count);

    // The checksum is consumed, never verified; the two line-end characters are not examined.
    UInt32 checksum;
    scanNumber(inFile, CHECKSUM_WIDTH, &checksum);
    getc_unlocked(inFile);
    getc_unlocked(inFile);
    return STATUS_OK;
}
