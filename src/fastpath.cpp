// The reader's twin for the common record, one in standard form: it tests that a record has
// that form, then puts its digits straight into the writer's pieces of C text, without the
// reader's field scanning. Every other record is left to the reader, which gives the same
// result for this one. What a record may look like is stated at the head of reader.cpp.
//
// Two kernels do the work on the digits: a portable one, and a wide one with the vector
// instructions of x86-64 (SSE2 and SSSE3), taken where the processor has SSSE3. The tests and
// the fuzz target hold both to the same results.
#include "c_text.h"
#include "chunks.h"
#include "hex_chars.h"
#include "ostrel.h"

#include <array>
#include <cstdint>
#include <cstring>

#if (defined(__x86_64__) || defined(_M_X64)) && !defined(OSTREL_PORTABLE_KERNELS)
#define OSTREL_WIDE_KERNEL 1
#include <tmmintrin.h>
#endif

// Where a record in standard form holds its fields: the colon at 0, then the byte count, the
// address, the type and the data; two characters a byte, then the checksum and the line end.
enum { LENGTH_AT = 1, ADDRESS_AT = 3, TYPE_AT = 7, DATA_AT = 9 };

// The characters of a record in standard form of this byte count.
static size_t standardRecordSize(unsigned length) {
    return DATA_AT + 2 * (size_t)length + 2 + 2;
}

// The value of two digits. A non-digit, negative in the table, makes it at least 2^32 - 48:
// no byte count that the fast path takes, and no type, which is read only once the
// characters have passed the test of the digits.
static unsigned pairValue(const unsigned char *pair) {
    return (unsigned)charKinds[pair[0]] << 4 | (unsigned)charKinds[pair[1]];
}

// The four digits of the address, lowercased: setting the 0x20 bit leaves '0' to '9' as they
// are.
static char *putAddressDigits(char *out, const unsigned char *digits) {
    UInt32 text;
    memcpy(&text, digits, 4);
    text |= 0x20202020u;
    memcpy(out, &text, 4);
    return out + 4;
}

// The test of the digits looks at the 48 characters from the byte count on, the most that a
// record's digits take: 2 + 4 + 2, 32 of data and 2 of checksum. For each byte count, these
// masks are all ones at the places past the record's own 10 + 2 * Length digits, which then
// pass whatever they hold.
enum { TESTED_DIGITS = 48 };
struct UNTESTED_PLACES {
    alignas(16) char masks[MAX_DATA + 1][TESTED_DIGITS];
};

static constexpr UNTESTED_PLACES makeUntestedPlaces() {
    UNTESTED_PLACES untested{};
    for (int length = 0; length <= MAX_DATA; ++length)
        for (int place = 10 + 2 * length; place < TESTED_DIGITS; ++place)
            untested.masks[length][place] = (char)0xff;
    return untested;
}
static constexpr UNTESTED_PLACES untestedPlaces = makeUntestedPlaces();

// The portable kernel.

static_assert(LENGTH_AT + TESTED_DIGITS <= MAX_RECORD_TEXT + LOAD_SLACK,
              "the digits' test loads within the source's slack");

// Whether the digits of a record of this byte count, from its byte count to its checksum, are
// all hexadecimal digits; loads TESTED_DIGITS characters, eight at a time. In each byte of a word,
// adding 0x80 minus a range's bound sets the top bit when the character (top bit cleared first)
// reaches the bound; no sum carries into the next byte, so the byte order does not matter.
static bool allHexDigitsPortable(const unsigned char *text, unsigned length) {
    const std::uint64_t top = 0x8080808080808080u, each = 0x0101010101010101u;
    std::uint64_t all = top;
    for (int at = 0; at < TESTED_DIGITS; at += 8) {
        std::uint64_t c, untested;
        memcpy(&c, text + at, 8);
        memcpy(&untested, untestedPlaces.masks[length] + at, 8);
        std::uint64_t low = c & ~top, folded = (c | 0x20 * each) & ~top;
        std::uint64_t digit = (low + (0x80 - '0') * each) & ~(low + (0x7f - '9') * each);
        std::uint64_t letter = (folded + (0x80 - 'a') * each) & ~(folded + (0x7f - 'f') * each);
        all &= ((digit | letter) & ~c) | untested;
    }
    return (all & top) == top;
}

// Each byte's text is the writer's, with the byte's own digits, lowercased, in place of those
// of 0. Both digits are lowercased at once: 0x2020 reads the same in either byte order.
static char *putDataBytesPortable(char *out, const unsigned char *digits, unsigned length) {
    for (unsigned count = 0; count < length; ++count, digits += 2) {
        UInt16 pair;
        memcpy(&pair, digits, 2);
        pair |= 0x2020;
        char *text = out;
        out = putByte(out, 0);
        memcpy(text + BYTE_DIGITS_AT, &pair, 2);
    }
    return out;
}

// The wide kernel.
#ifdef OSTREL_WIDE_KERNEL

// How each compiler is told that a function may use SSSE3, that a function is to be inlined
// whatever its size, and how the processor is asked whether it has SSSE3.
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define OSTREL_TARGET_SSSE3
#define OSTREL_ALWAYS_INLINE __forceinline
static bool cpuHasSsse3() {
    int info[4];
    __cpuid(info, 1);
    return (info[2] >> 9 & 1) != 0;
}
#else
#define OSTREL_TARGET_SSSE3 __attribute__((target("ssse3")))
#define OSTREL_ALWAYS_INLINE [[gnu::always_inline]] inline
// Asked while static data is set up, perhaps before the run time has asked the processor.
static bool cpuHasSsse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}
#endif

// Which of 16 characters are hexadecimal digits, as bytes of all ones. Each range is moved to
// the bottom of the signed bytes, so that one comparison tells whether a character lies in it.
static __m128i hexDigitMask(const unsigned char *text) {
    __m128i c = _mm_loadu_si128((const __m128i *)text);
    __m128i digit = _mm_add_epi8(c, _mm_set1_epi8((char)(0x80 - '0')));
    __m128i letter =
        _mm_add_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8((char)(0x80 - 'a')));
    return _mm_or_si128(_mm_cmplt_epi8(digit, _mm_set1_epi8(-128 + 10)),
                        _mm_cmplt_epi8(letter, _mm_set1_epi8(-128 + 6)));
}

// Whether the digits of a record of this byte count, from its byte count to its checksum, are
// all hexadecimal digits; loads TESTED_DIGITS characters.
static_assert(TESTED_DIGITS == 3 * 16, "three vectors hold the tested digits");
static bool allHexDigitsWide(const unsigned char *text, unsigned length) {
    const __m128i *untested = (const __m128i *)untestedPlaces.masks[length];
    __m128i all =
        _mm_and_si128(_mm_or_si128(hexDigitMask(text), _mm_load_si128(untested)),
                      _mm_or_si128(hexDigitMask(text + 16), _mm_load_si128(untested + 1)));
    all = _mm_and_si128(all, _mm_or_si128(hexDigitMask(text + 32), _mm_load_si128(untested + 2)));
    return _mm_movemask_epi8(all) == 0xffff;
}

// The 80 characters of 16 data bytes' texts are five vectors of 16. Vector i takes its digits
// from 16 of them loaded at digitsFrom[i], placed by the shuffle's indexes; the other places,
// marked with 0x80, are zero after the shuffle and get the byte text's other characters from
// fill, whose 0x20 in the places of the digits lowercases them.
static_assert(BYTE_TEXT_SIZE == 5, "16 byte texts fill five vectors");
struct DATA_SHUFFLE {
    int digitsFrom[5];
    alignas(16) signed char index[5][16];
    alignas(16) char fill[5][16];
};

static constexpr DATA_SHUFFLE makeDataShuffle() {
    DATA_SHUFFLE shuffle{};
    for (int vector = 0; vector < 5; ++vector) {
        shuffle.digitsFrom[vector] = 2 * (16 * vector / BYTE_TEXT_SIZE);
        for (int place = 0; place < 16; ++place) {
            int at = 16 * vector + place, inByte = at % BYTE_TEXT_SIZE;
            bool isDigit = inByte == BYTE_DIGITS_AT || inByte == BYTE_DIGITS_AT + 1;
            int digit =
                2 * (at / BYTE_TEXT_SIZE) + (inByte - BYTE_DIGITS_AT) - shuffle.digitsFrom[vector];
            shuffle.index[vector][place] = (signed char)(isDigit ? digit : 0x80);
            shuffle.fill[vector][place] = isDigit ? 0x20 : byteTexts[0][inByte];
        }
    }
    return shuffle;
}
static constexpr DATA_SHUFFLE dataShuffle = makeDataShuffle();

// Writes all 80 characters whatever the length: those past the last byte lie within
// MAX_BLOCK_TEXT and what follows overwrites them. Loads 16 digits from each digitsFrom.
static_assert(longestPiece(lengthPieces) + 4 + longestPiece(typePieces) + 5 * 16 <= MAX_BLOCK_TEXT,
              "the five vectors of data texts are stored within a block's room");
static_assert(DATA_AT + 2 * (16 * 4 / BYTE_TEXT_SIZE) + 16 <= MAX_RECORD_TEXT + LOAD_SLACK,
              "the last vector of digits is loaded within the source's slack");
OSTREL_TARGET_SSSE3 static char *putDataBytesWide(char *out, const unsigned char *digits,
                                                  unsigned length) {
    for (int vector = 0; vector < 5; ++vector) {
        __m128i text = _mm_loadu_si128((const __m128i *)(digits + dataShuffle.digitsFrom[vector]));
        text = _mm_shuffle_epi8(text, _mm_load_si128((const __m128i *)dataShuffle.index[vector]));
        text = _mm_or_si128(text, _mm_load_si128((const __m128i *)dataShuffle.fill[vector]));
        _mm_storeu_si128((__m128i *)(out + 16 * vector), text);
    }
    return out + BYTE_TEXT_SIZE * length;
}

static const bool hasSsse3 = cpuHasSsse3();
bool fastPathWide = true;

#else

// Where the wide kernel is not built, its names stand for the portable one.
bool fastPathWide = false;
static bool allHexDigitsWide(const unsigned char *text, unsigned length) {
    return allHexDigitsPortable(text, length);
}
static char *putDataBytesWide(char *out, const unsigned char *digits, unsigned length) {
    return putDataBytesPortable(out, digits, length);
}
#define OSTREL_ALWAYS_INLINE inline

#endif

template <bool wide>
OSTREL_ALWAYS_INLINE static bool allHexDigits(const unsigned char *text, unsigned length) {
    return wide ? allHexDigitsWide(text, length) : allHexDigitsPortable(text, length);
}

// The block of a record in standard form, in the writer's pieces.
template <bool wide>
OSTREL_ALWAYS_INLINE static char *putStandardBlock(char *out, const unsigned char *record,
                                                   unsigned length, unsigned type) {
    out = putPiece(out, lengthPieces[length]);
    out = putAddressDigits(out, record + ADDRESS_AT);
    out = putPiece(out, typePieces[type]);
    out = wide ? putDataBytesWide(out, record + DATA_AT, length)
               : putDataBytesPortable(out, record + DATA_AT, length);
    return putDataEnd(out);
}

// The commonest record, the one that objcopy and most linkers write: 16 data bytes of type 0.
// It has a path of its own, on which every size and piece is known when compiling.
static bool startsAsCommonRecord(const unsigned char *record) {
    return memcmp(record, ":10", 3) == 0 && memcmp(record + TYPE_AT, "00", 2) == 0;
}

// For the tests; the loop calls the static twin, which a position-independent build inlines.
bool isCommonRecord(const unsigned char *record) {
    return startsAsCommonRecord(record);
}

#ifdef OSTREL_KERNEL_COUNTS
unsigned long kernelRecords[2];
template <bool wide> static void countRecord() {
    ++kernelRecords[wide];
}
#else
template <bool wide> static void countRecord() {}
#endif

// Room for one more block in the destination's text, at *used; false when a write failed.
static bool makeRoom(C_DESTINATION *destination, size_t *used) {
    if (*used < CHUNK_SIZE)
        return true;
    destination->used = *used;
    roomForBlock(destination);
    *used = destination->used;
    return !destination->failed;
}

// Converts the records in standard form that stand next, one after another, with the wide
// kernel or the portable one. Inlined into each caller, so that the wide kernel's
// instructions are allowed in the whole loop.
template <bool wide>
OSTREL_ALWAYS_INLINE static bool convertStandardRecordsWith(HEX_SOURCE *source,
                                                            C_DESTINATION *destination) {
    // The positions and the texts' addresses are kept here, not in the structures, as the
    // compiler must assume that every character written could change a structure's fields.
    size_t next = source->next, end = source->end, used = destination->used;
    const unsigned char *sourceText = source->text;
    char *destinationText = destination->text;
    bool converted = false;
    for (;;) {
        if (end - next < MAX_RECORD_TEXT) {
            // The fill may move the text, and do so before it finds the end of the input: the
            // positions are the source's own afterwards, whatever it yields.
            source->next = next;
            bool filled = fillSource(source, MAX_RECORD_TEXT);
            next = source->next;
            end = source->end;
            if (!filled)
                break;
        }
        // The commonest record first: its digits are all that is left to test.
        const unsigned char *record = sourceText + next;
        if (startsAsCommonRecord(record)) {
            if (!allHexDigits<wide>(record + LENGTH_AT, MAX_DATA) || !makeRoom(destination, &used))
                break;
            char *block = destinationText + used;
            used += (size_t)(putStandardBlock<wide>(block, record, MAX_DATA, 0) - block);
            next += standardRecordSize(MAX_DATA);
            countRecord<wide>();
            converted = true;
            continue;
        }
        // The test of standard form: byte count, address, type, data and checksum all digits,
        // 1 to 16 data bytes and a type other than 1; the line end is any two characters, as
        // the reader takes it. A byte count of other characters gives no length of 1 to 16.
        if (record[0] != ':')
            break;
        unsigned length = pairValue(record + LENGTH_AT);
        // Unsigned: a length of 0 wraps to the largest number, and is left to the reader.
        if (length - 1 >= MAX_DATA || !allHexDigits<wide>(record + LENGTH_AT, length))
            break;
        // The commonest record is the branch above's alone, so that the fast path's reach
        // shows whether that branch takes it.
        unsigned type = pairValue(record + TYPE_AT);
        if (type == 1 || (length == MAX_DATA && type == 0) || !makeRoom(destination, &used))
            break;
        char *block = destinationText + used;
        used += (size_t)(putStandardBlock<wide>(block, record, length, type) - block);
        next += standardRecordSize(length);
        countRecord<wide>();
        converted = true;
    }
    source->next = next;
    destination->used = used;
    return converted;
}

#ifdef OSTREL_WIDE_KERNEL
OSTREL_TARGET_SSSE3 static bool convertStandardRecordsWide(HEX_SOURCE *source,
                                                           C_DESTINATION *destination) {
    return convertStandardRecordsWith<true>(source, destination);
}
#endif

bool convertStandardRecords(HEX_SOURCE *source, C_DESTINATION *destination) {
#ifdef OSTREL_WIDE_KERNEL
    if (fastPathWide && hasSsse3)
        return convertStandardRecordsWide(source, destination);
#endif
    return convertStandardRecordsWith<false>(source, destination);
}
