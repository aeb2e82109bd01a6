// The alphabet and the lookup tables that every kernel shares, built at
// compile time.
#pragma once

#include <array>
#include <cstdint>

namespace tables_detail {

consteval std::array<char, 64> make_alphabet() {
    constexpr char text[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::array<char, 64> t{};
    for (int i = 0; i < 64; i++) t[i] = text[i];
    return t;
}

}  // namespace tables_detail

inline constexpr std::array<char, 64> base64_alphabet = tables_detail::make_alphabet();

namespace tables_detail {

// The look-alikes "-", "[", "]" and "_" have digit values; everything else
// outside the alphabet is 0.
consteval std::array<uint8_t, 128> make_digit() {
    std::array<uint8_t, 128> t{};
    for (int i = 0; i < 64; i++) t[static_cast<uint8_t>(base64_alphabet[i])] = static_cast<uint8_t>(i);
    t['-'] = 62;
    t['['] = 62;
    t[']'] = 63;
    t['_'] = 63;
    return t;
}

}  // namespace tables_detail

// Digit value of each 7-bit character.
inline constexpr std::array<uint8_t, 128> base64_digit = tables_detail::make_digit();

// Per byte: its digit value (0-63), or one of these classes.
enum : uint8_t {
    class_skip = 0x80,     // white space, control characters, bytes above 0x7F
    class_special = 0x40,  // "%", "=", "_" and NUL: left to the scalar step
};

namespace tables_detail {

consteval std::array<uint8_t, 256> make_class() {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; c++) {
        if (c == 0 || c == '%' || c == '=' || c == '_')
            t[c] = class_special;
        else if (c <= 0x20 || c > 0x7F)
            t[c] = class_skip;
        else
            t[c] = base64_digit[c];
    }
    return t;
}

consteval std::array<std::array<char, 2>, 4096> make_pair() {
    std::array<std::array<char, 2>, 4096> t{};
    for (int i = 0; i < 4096; i++) t[i] = {base64_alphabet[i >> 6], base64_alphabet[i & 63]};
    return t;
}

}  // namespace tables_detail

inline constexpr std::array<uint8_t, 256> base64_class = tables_detail::make_class();

// The two characters of each 12-bit group, for the scalar encoder.
inline constexpr std::array<std::array<char, 2>, 4096> base64_pair = tables_detail::make_pair();

namespace tables_detail {

consteval std::array<uint64_t, 256> make_compact() {
    std::array<uint64_t, 256> t{};
    for (int m = 0; m < 256; m++) {
        int k = 0;
        for (int b = 0; b < 8; b++)
            if (m >> b & 1) t[m] |= uint64_t(b) << (8 * k++);
    }
    return t;
}

}  // namespace tables_detail

// For each 8-bit mask, the positions of its set bits packed to the front: the
// byte shuffle that squeezes the unmasked bytes out of eight.
inline constexpr std::array<uint64_t, 256> base64_compact = tables_detail::make_compact();
