// SPDX-License-Identifier: MIT
// The alphabet and the lookup tables that every kernel shares, built at
// compile time.
//
// Every table is a plain array with internal linkage: a kernel built for
// wider instructions gets its own copy and calls no member function to
// reach it, so it defines no symbol that baseline code could be linked to.
#pragma once

#include <cstddef>
#include <cstdint>

// A fixed array with no member functions, so that a table built in a
// constant expression can be indexed without a call even without
// optimisation.
template <typename T, size_t N>
struct plain_array {
    T v[N];
};

namespace tables_detail {

consteval plain_array<char, 64> make_alphabet() {
    constexpr char text[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    plain_array<char, 64> t{};
    for (int i = 0; i < 64; i++) t.v[i] = text[i];
    return t;
}

constexpr plain_array<char, 64> alphabet = make_alphabet();

// The look-alikes "-", "[", "]" and "_" have digit values; everything else
// outside the alphabet is 0.
consteval plain_array<uint8_t, 128> make_digit() {
    plain_array<uint8_t, 128> t{};
    for (int i = 0; i < 64; i++) t.v[static_cast<uint8_t>(alphabet.v[i])] = static_cast<uint8_t>(i);
    t.v[uint8_t{'-'}] = 62;
    t.v[uint8_t{'['}] = 62;
    t.v[uint8_t{']'}] = 63;
    t.v[uint8_t{'_'}] = 63;
    return t;
}

constexpr plain_array<uint8_t, 128> digit = make_digit();

}  // namespace tables_detail

// The 64 digits in order (no NUL after them).
constexpr const char *base64_alphabet = tables_detail::alphabet.v;
// Digit value of each 7-bit character.
constexpr const uint8_t *base64_digit = tables_detail::digit.v;

// Per byte: its digit value (0-63), or one of these classes.
enum : uint8_t {
    class_skip = 0x80,     // white space, control characters, bytes above 0x7F
    class_special = 0x40,  // "%", "=", "_" and NUL: left to the scalar step
};

namespace tables_detail {

consteval plain_array<uint8_t, 256> make_class() {
    plain_array<uint8_t, 256> t{};
    for (int c = 0; c < 256; c++) {
        if (c == 0 || c == '%' || c == '=' || c == '_')
            t.v[c] = class_special;
        else if (c <= 0x20 || c > 0x7F)
            t.v[c] = class_skip;
        else
            t.v[c] = digit.v[c];
    }
    return t;
}

constexpr plain_array<uint8_t, 256> classes = make_class();

consteval plain_array<char, size_t{2} * 4096> make_pair() {
    plain_array<char, size_t{2} * 4096> t{};
    for (size_t i = 0; i < 4096; i++) t.v[2 * i] = alphabet.v[i >> 6], t.v[2 * i + 1] = alphabet.v[i & 63];
    return t;
}

constexpr plain_array<char, size_t{2} * 4096> pairs = make_pair();

consteval plain_array<uint64_t, 256> make_compact() {
    plain_array<uint64_t, 256> t{};
    for (size_t m = 0; m < 256; m++) {
        unsigned k = 0;
        for (unsigned b = 0; b < 8; b++)
            if (m >> b & 1) t.v[m] |= uint64_t(b) << (8 * k++);
    }
    return t;
}

constexpr plain_array<uint64_t, 256> compact = make_compact();

}  // namespace tables_detail

// The class of every byte value.
constexpr const uint8_t *base64_class = tables_detail::classes.v;

// The two characters of each 12-bit group, for the scalar encoder: group g
// at [2g, 2g + 2).
constexpr const char *base64_pair = tables_detail::pairs.v;

// For each 8-bit mask, the positions of its set bits packed to the front: the
// byte shuffle that squeezes the unmasked bytes out of eight.
constexpr const uint64_t *base64_compact = tables_detail::compact.v;
