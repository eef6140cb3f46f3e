// Reads Intel HEX records one at a time, field by field, from the source's chunks.
//
// What a record may look like, the one statement of it that the other files point to:
// - a colon, the very next character, with nothing before it;
// - the byte count, the address and the type: hexadecimal numbers of at most 2, 4 and 2
//   characters (a sign counted), each after optional white space (space, tab, line feed,
//   vertical tab, form feed, carriage return), with an optional + or -, digits of either
//   case, and a field that ends early at a character that can't continue it; "0x" is no
//   prefix. Fewer than three that convert fail the record (3); a byte count over 16 does (4);
// - the data: exactly two raw characters a byte, as many as the count says, each pair read as
//   a text of its own (white space, a sign, digits; one that converts nothing gives 0);
// - the checksum, a number like the preamble's of at most 2 characters, never verified;
// - two characters of any kind, the line end, never looked at.
// The characters' kinds are hex_chars.h's; the fast path (fastpath.cpp) takes the records of
// this form that are in standard form and leaves every other to this file.
#include "chunks.h"
#include "hex_chars.h"
#include "ostrel.h"

#include <cstdio>

#include <cassert>

// Widths of the scanned fields, a sign included.
enum { LENGTH_WIDTH = 2, ADDRESS_WIDTH = 4, TYPE_WIDTH = 2, CHECKSUM_WIDTH = 2 };

// A digit's value, KIND_SPACE, KIND_SIGN or KIND_OTHER; EOF is KIND_OTHER.
static int charKind(int c) {
    return charKinds[(unsigned char)c];
}

// The next character, or EOF.
static int nextChar(HEX_SOURCE *source) {
    assert(source->next <= source->end);
    if (source->next == source->end && !fillSource(source, 1)) {
        source->endMet = true;
        return EOF;
    }
    return source->text[source->next++];
}

// Puts back the character just read, as ungetc does; EOF puts back nothing.
static void putBack(HEX_SOURCE *source, int c) {
    if (c != EOF)
        --source->next;
}

// Scans a hexadecimal number of at most width characters, a sign included, after skipping
// white space. The character that ends it early is left unread. A minus sign wraps the
// value to 32 bits. Returns false when no digit converts; then *value is untouched.
static inline bool scanNumber(HEX_SOURCE *source, int width, UInt32 *value) {
    int c = nextChar(source);
    int kind = charKind(c);
    while (kind == KIND_SPACE)
        kind = charKind(c = nextChar(source));
    bool negative = false;
    if (kind == KIND_SIGN) {
        negative = c == '-';
        kind = charKind(c = nextChar(source));
        --width;
    }
    if (kind < 0) {
        putBack(source, c);
        return false;
    }
    UInt32 number = (UInt32)kind;
    while (--width > 0) {
        kind = charKind(c = nextChar(source));
        if (kind < 0) {
            putBack(source, c);
            break;
        }
        number = number * 16 + (UInt32)kind;
    }
    *value = negative ? 0u - number : number;
    return true;
}

// Counts the preamble fields that convert, stopping at the first that does not.
static UInt16 scanPreamble(HEX_SOURCE *source, INTEL_HEX_RECORD *current) {
    if (!scanNumber(source, LENGTH_WIDTH, &current->Length))
        return 0;
    if (!scanNumber(source, ADDRESS_WIDTH, &current->Address))
        return 1;
    if (!scanNumber(source, TYPE_WIDTH, &current->Type))
        return 2;
    return 3;
}

// Converts one data pair as a text of its two characters: white space, an optional sign, then
// hexadecimal digits. A pair that converts nothing gives 0; a minus sign wraps to 8 bits.
static UInt8 scanPair(const char *pair) {
    int first = charKind(pair[0]), second = charKind(pair[1]);
    if ((first | second) >= 0)
        return (UInt8)(first << 4 | second);
    if (first >= 0) // the second character ends the number
        return (UInt8)first;
    if (second < 0)
        return 0;
    if (first == KIND_SPACE || pair[0] == '+')
        return (UInt8)second;
    return pair[0] == '-' ? (UInt8)(0u - (UInt32)second) : 0;
}

// Reads one record; yields OUTCOME_OK, or the cause of the first test that it fails.
static OUTCOME scanRecord(HEX_SOURCE *source, INTEL_HEX_RECORD *current) {
    int colon = nextChar(source);
    if (colon != ':')
        return OUTCOME_NO_COLON;
    UInt16 conversions = scanPreamble(source, current);
    if (conversions != 3)
        return OUTCOME_BAD_PREAMBLE;
    UInt32 length = current->Length;
    if (length > MAX_DATA)
        return OUTCOME_TOO_LONG;
    // The data field is exactly two raw characters a byte: the byte count bounds it, not the
    // line. Past the end of input the characters stand as EOF, which converts nothing.
    char pairs[2 * MAX_DATA];
    for (size_t at = 0; at < 2 * length; ++at)
        pairs[at] = (char)nextChar(source);
    const char *pair = pairs;
    for (UInt8 *byte = current->Data; byte != current->Data + length; ++byte, pair += 2)
        *byte = scanPair(pair);

    // The checksum is consumed, never verified; the two line-end characters are not examined.
    UInt32 checksum;
    scanNumber(source, CHECKSUM_WIDTH, &checksum);
    nextChar(source);
    nextChar(source);
    return OUTCOME_OK;
}

OUTCOME readRecord(HEX_SOURCE *source, INTEL_HEX_RECORD *current) {
    OUTCOME status = scanRecord(source, current);
    // A record that a failed read cut short is that failure, whatever its text shows; one
    // read whole before the failure is taken as it is.
    if (source->readFailed && source->endMet)
        return OUTCOME_CANNOT_READ_SOURCE;
    return status;
}
