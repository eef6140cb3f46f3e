// Reads Intel HEX records one at a time, field by field, from a buffered stream.
#include "ostrel.h"

// Widths of the scanned fields, a sign included.
enum { LENGTH_WIDTH = 2, ADDRESS_WIDTH = 4, TYPE_WIDTH = 2, CHECKSUM_WIDTH = 2 };

// Scratch reused for every record.
static char colon;
static UInt16 conversions;
static UInt16 count;
static char data[3]; // two raw characters of one data byte and a terminating zero
static UInt32 currentByte;

void setupReader() {
    data[2] = '\0';
}

static bool isSpace(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Value of a hexadecimal digit of either case, or -1 for any other character or EOF.
static int hexValue(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c |= 0x20;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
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

// Converts one raw data pair as text: white space, an optional sign, then hexadecimal digits
// up to the terminating zero. A pair that converts nothing gives 0.
static UInt32 scanPair(const char *text) {
    while (isSpace((unsigned char)*text))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    UInt32 number = 0;
    for (int digit; (digit = hexValue((unsigned char)*text)) >= 0; ++text)
        number = number * 16 + (UInt32)digit;
    return negative ? 0u - number : number;
}

int readRecord(FILE *inFile, INTEL_HEX_RECORD *current) {
    colon = (char)getc_unlocked(inFile);
    if (colon != ':') {
        printf("A line did not begin with a colon");
        return STATUS_NO_COLON;
    }
    conversions = scanPreamble(inFile, current);
    if (conversions != 3) {
        printf("Could not read line preamble\n");
        return STATUS_BAD_PREAMBLE;
    }
    if (current->Length > MAX_DATA) {
        printf("Specified length is too long\n");
        return STATUS_TOO_LONG;
    }
    // Data pairs are taken raw: the line does not bound them, the byte count does.
    for (count = 0; count < current->Length; ++count) {
        data[0] = (char)getc_unlocked(inFile);
        data[1] = (char)getc_unlocked(inFile);
        currentByte = scanPair(data);
        current->Data[count] = (UInt8)currentByte;
    }
    // The checksum is consumed, never verified; the two line-end characters are not examined.
    scanNumber(inFile, CHECKSUM_WIDTH, &currentByte);
    getc_unlocked(inFile);
    getc_unlocked(inFile);
    return STATUS_OK;
}
