// Writes the records as one C array initializer, a block per record: the C text, which the
// destination's chunks then take.
#include "c_text.h"
#include "chunks.h"
#include "ostrel.h"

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

// The text from the address to the data list: a piece for the types that two digits give.
static char *putType(char *out, UInt32 type) {
    if (type < 256)
        return putPiece(out, typePieces[type]);
    out = putText(out, beforeType);
    out = putDecimal(out, type);
    return putText(out, beforeData);
}

void writeHeader(C_DESTINATION *destination) {
    char *room = roomForBlock(destination);
    destination->used += (size_t)(putText(room, arrayOpening) - room);
}

// Length is at most 16, as the reader leaves it.
void writeRecord(C_DESTINATION *destination, const INTEL_HEX_RECORD *current) {
    char *block = roomForBlock(destination);
    char *out = putPiece(block, lengthPieces[current->Length]);
    out = putAddress(out, current->Address);
    out = putType(out, current->Type);
    if (current->Type == 1) {
        out = putText(out, lastBlockEnd);
    } else if (current->Length == 0) {
        // An empty data list still gets one element, so that the block stays balanced.
        out = putText(out, emptyData);
    } else {
        for (UInt32 count = 0; count < current->Length; ++count)
            out = putByte(out, current->Data[count]);
        out = putDataEnd(out);
    }
    destination->used += (size_t)(out - block);
}
