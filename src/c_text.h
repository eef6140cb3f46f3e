// Every piece of the C text that the writer puts out, defined once: the writer's own
// field-by-field path and the fast path both take them from here. Pieces are constant tables
// and small inline functions, so that each path inlines them.
#ifndef OSTREL_C_TEXT_H
#define OSTREL_C_TEXT_H

#include "ostrel.h"

#include <array>
#include <cstring>

inline constexpr char hexDigits[] = "0123456789abcdef";

// The array's opening line and, in a block's order, the texts between its fields.
inline constexpr char arrayOpening[] = "INTEL_HEX_RECORD tevraHex[] = {\n";
inline constexpr char beforeLength[] = "   {\n      ";
inline constexpr char beforeAddress[] = ",\n      0x";
inline constexpr char beforeType[] = ",\n      ";
inline constexpr char beforeData[] = ",\n      {";
// A data byte is "0x%02x,": its two digits stand at BYTE_DIGITS_AT in a text of
// BYTE_TEXT_SIZE characters.
inline constexpr char beforeByte[] = "0x";
inline constexpr char afterByte[] = ",";
enum {
    BYTE_DIGITS_AT = sizeof beforeByte - 1,
    BYTE_TEXT_SIZE = BYTE_DIGITS_AT + 2 + sizeof afterByte - 1
};
// What follows the data list's last byte, in place of its comma; the data list of a record
// without data bytes; the end-of-file record's data list, the block's and the array's closing.
inline constexpr char afterData[] = "}\n    },\n";
inline constexpr char emptyData[] = "0}\n    },\n";
inline constexpr char lastBlockEnd[] = "0}\n   }\n};\n";

// Copies a literal without its terminating zero; its length is known when compiling.
template <size_t N> inline char *putText(char *out, const char (&text)[N]) {
    memcpy(out, text, N - 1);
    return out + N - 1;
}

// "0x%02x," of every byte value, padded to eight characters so that one fixed-size copy
// writes a list element; the next element overwrites the padding.
constexpr std::array<std::array<char, 8>, 256> makeByteTexts() {
    std::array<std::array<char, 8>, 256> texts{};
    for (int value = 0; value < 256; ++value) {
        for (int at = 0; at < BYTE_DIGITS_AT; ++at)
            texts[value][at] = beforeByte[at];
        texts[value][BYTE_DIGITS_AT] = hexDigits[value >> 4];
        texts[value][BYTE_DIGITS_AT + 1] = hexDigits[value & 0xf];
        for (int at = BYTE_DIGITS_AT + 2; at < BYTE_TEXT_SIZE; ++at)
            texts[value][at] = afterByte[at - BYTE_DIGITS_AT - 2];
    }
    return texts;
}
inline constexpr std::array<std::array<char, 8>, 256> byteTexts = makeByteTexts();

inline char *putByte(char *out, unsigned value) {
    memcpy(out, byteTexts[value].data(), 8);
    return out + BYTE_TEXT_SIZE;
}

// Closes the data list after its last byte, whose comma it overwrites. The last padded copy
// of a block ends within MAX_BLOCK_TEXT.
inline char *putDataEnd(char *out) {
    return putText(out - (sizeof afterByte - 1), afterData);
}

// A piece of text of at most 31 characters, padded so that one fixed-size copy writes it;
// what follows overwrites the padding. The last character holds the size.
struct PADDED_PIECE {
    char text[32];
};

inline char *putPiece(char *out, const PADDED_PIECE &piece) {
    memcpy(out, piece.text, sizeof piece.text);
    return out + piece.text[31];
}

template <size_t B, size_t A>
constexpr PADDED_PIECE makePiece(const char (&before)[B], unsigned value, const char (&after)[A]) {
    PADDED_PIECE piece{};
    int size = 0;
    for (size_t at = 0; at + 1 < B; ++at)
        piece.text[size++] = before[at];
    if (value >= 100)
        piece.text[size++] = (char)('0' + value / 100);
    if (value >= 10)
        piece.text[size++] = (char)('0' + value / 10 % 10);
    piece.text[size++] = (char)('0' + value % 10);
    for (size_t at = 0; at + 1 < A; ++at)
        piece.text[size++] = after[at];
    piece.text[31] = (char)size;
    return piece;
}

// A block's opening up to its address digits, for each Length: "   {\n      %d,\n      0x".
constexpr std::array<PADDED_PIECE, MAX_DATA + 1> makeLengthPieces() {
    std::array<PADDED_PIECE, MAX_DATA + 1> pieces{};
    for (unsigned length = 0; length <= MAX_DATA; ++length)
        pieces[length] = makePiece(beforeLength, length, beforeAddress);
    return pieces;
}
inline constexpr std::array<PADDED_PIECE, MAX_DATA + 1> lengthPieces = makeLengthPieces();

// What stands between the address and the data, for each Type below 256:
// ",\n      %d,\n      {".
constexpr std::array<PADDED_PIECE, 256> makeTypePieces() {
    std::array<PADDED_PIECE, 256> pieces{};
    for (unsigned type = 0; type < 256; ++type)
        pieces[type] = makePiece(beforeType, type, beforeData);
    return pieces;
}
inline constexpr std::array<PADDED_PIECE, 256> typePieces = makeTypePieces();

// The most characters that a table's pieces put.
template <size_t N> constexpr int longestPiece(const std::array<PADDED_PIECE, N> &pieces) {
    int longest = 0;
    for (const PADDED_PIECE &piece : pieces)
        longest = piece.text[31] > longest ? piece.text[31] : longest;
    return longest;
}

// Where a block's data list starts at the latest: after the longest Length piece, an address
// of 8 digits and the longest type's text, "-2147483648" with the texts around it.
inline constexpr int LATEST_DATA_START = longestPiece(lengthPieces) + 8 +
                                         (int)(sizeof beforeType - 1) + 11 +
                                         (int)(sizeof beforeData - 1);

// The room that a block's padded copies need: a piece's 32 characters wherever it starts, and
// after the last data byte's eight the closing of the list.
static_assert(longestPiece(lengthPieces) + 8 + (int)sizeof(PADDED_PIECE) <= MAX_BLOCK_TEXT,
              "the type's piece is copied whole within a block's room");
static_assert(LATEST_DATA_START + BYTE_TEXT_SIZE * (MAX_DATA - 1) + 8 <= MAX_BLOCK_TEXT,
              "the last data byte's copy stays within a block's room");
static_assert(LATEST_DATA_START + BYTE_TEXT_SIZE * MAX_DATA - 1 + (int)(sizeof afterData - 1) <=
                  MAX_BLOCK_TEXT,
              "the closing of the data list stays within a block's room");

#endif
