// What each character is to a hexadecimal field: one table for the reader and the fast path.
// What a record may look like is stated at the head of reader.cpp.
#ifndef OSTREL_HEX_CHARS_H
#define OSTREL_HEX_CHARS_H

#include <array>

// A digit's value, or one of these: all negative, so that one test tells a digit.
enum { KIND_SPACE = -1, KIND_SIGN = -2, KIND_OTHER = -3 };

// A table, because random digits and letters make comparisons' branches unpredictable.
constexpr std::array<signed char, 256> makeCharKinds() {
    std::array<signed char, 256> kinds{};
    for (int c = 0; c < 256; ++c)
        kinds[c] = KIND_OTHER;
    for (int c : {' ', '\t', '\n', '\v', '\f', '\r'})
        kinds[c] = KIND_SPACE;
    kinds['+'] = kinds['-'] = KIND_SIGN;
    for (int d = 0; d < 10; ++d)
        kinds['0' + d] = (signed char)d;
    for (int d = 0; d < 6; ++d)
        kinds['a' + d] = kinds['A' + d] = (signed char)(10 + d);
    return kinds;
}
inline constexpr std::array<signed char, 256> charKinds = makeCharKinds();

#endif
