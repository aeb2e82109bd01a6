// SPDX-License-Identifier: MIT
// The 16-entry tables with which the 128-bit and 256-bit x86 decoders
// classify bytes by their two nibbles, checked at compile time against the
// shared class table. Plain data with internal linkage, so each kernel that
// includes it calls nothing to reach it.
#pragma once

#include <cstdint>

#include "lib/tables.h"

namespace {

// Bits of the nibble classification: a byte is in a class when the bit is
// set both for its high and for its low nibble.
enum : uint8_t {
    is_digit = 1,     // "0"-"9"
    is_upper_a = 2,   // "A"-"O", "a"-"o"
    is_upper_p = 4,   // "P"-"Z", "p"-"z"
    is_plus = 8,      // "+", "["
    is_minus = 16,    // "-"
    is_slash = 32,    // "/"
    is_bracket = 64,  // "]"
};
inline constexpr uint8_t is_alnum = is_digit | is_upper_a | is_upper_p;
inline constexpr uint8_t is_62 = is_plus | is_minus;
inline constexpr uint8_t is_63 = is_slash | is_bracket;

constexpr plain_array<uint8_t, 16> make_by_low() {
    plain_array<uint8_t, 16> t{};
    for (int l = 0; l < 16; l++) {
        t.v[l] = static_cast<uint8_t>((l <= 9 ? is_digit : 0) | (l >= 1 ? is_upper_a : 0) | (l <= 10 ? is_upper_p : 0) |
                                      (l == 0xB ? is_plus : 0) | (l == 0xD ? is_minus | is_bracket : 0) |
                                      (l == 0xF ? is_slash : 0));
    }
    return t;
}

inline constexpr plain_array<uint8_t, 16> by_high = {{0, 0, is_plus | is_minus | is_slash, is_digit, is_upper_a,
                                                      is_upper_p | is_plus | is_bracket, is_upper_a, is_upper_p}};
inline constexpr auto by_low = make_by_low();
// Added to a letter or digit to give its value.
inline constexpr plain_array<int8_t, 16> delta = {{0, 0, 0, 4, -65, -65, -71, -71}};

// The quick test for blocks of the standard alphabet alone: a byte is
// outside it when the bits for its two nibbles meet.
enum : uint8_t {
    bad_row2 = 1,     // 0x20-0x2F other than "+" and "/"
    bad_row3 = 2,     // 0x3A-0x3F
    bad_at = 4,       // "@" and "`"
    bad_bracket = 8,  // 0x5B-0x5F and 0x7B-0x7F
    bad_row = 16,     // 0x00-0x1F and 0x80-0xFF
};

constexpr plain_array<uint8_t, 16> make_bad_low() {
    plain_array<uint8_t, 16> t{};
    for (int l = 0; l < 16; l++) {
        t.v[l] = static_cast<uint8_t>(bad_row | (l != 0xB && l != 0xF ? bad_row2 : 0) | (l >= 0xA ? bad_row3 : 0) |
                                      (l == 0 ? bad_at : 0) | (l >= 0xB ? bad_bracket : 0));
    }
    return t;
}
inline constexpr auto bad_low = make_bad_low();
inline constexpr plain_array<uint8_t, 16> bad_high = {{bad_row, bad_row, bad_row2, bad_row3, bad_at, bad_bracket,
                                                       bad_at, bad_bracket, bad_row, bad_row, bad_row, bad_row, bad_row,
                                                       bad_row, bad_row, bad_row}};
// Added to a character of the standard alphabet, by high nibble; "/" looks
// one entry lower.
inline constexpr plain_array<int8_t, 16> roll = {{0, 16, 19, 4, -65, -65, -71, -71}};

inline constexpr const uint64_t *compact = base64_compact;

// The quick test for wrapped text: a byte is neither of the standard
// alphabet nor skipped (NUL, which ends the data, and 0x21-0x7F outside the
// alphabet) when the bits for its two nibbles meet.
enum : uint8_t {
    stray_nul = 1,      // 0x00
    stray_row2 = 2,     // 0x21-0x2F other than "+" and "/"
    stray_row3 = 4,     // 0x3A-0x3F
    stray_at = 8,       // "@" and "`"
    stray_bracket = 16  // 0x5B-0x5F and 0x7B-0x7F
};

constexpr plain_array<uint8_t, 16> make_stray_low() {
    plain_array<uint8_t, 16> t{};
    for (int l = 0; l < 16; l++) {
        t.v[l] = static_cast<uint8_t>((l == 0 ? stray_nul | stray_at : 0) |
                                      (l != 0 && l != 0xB && l != 0xF ? stray_row2 : 0) | (l >= 0xA ? stray_row3 : 0) |
                                      (l >= 0xB ? stray_bracket : 0));
    }
    return t;
}
inline constexpr auto stray_low = make_stray_low();
inline constexpr plain_array<uint8_t, 16> stray_high = {
    {stray_nul, 0, stray_row2, stray_row3, stray_at, stray_bracket, stray_at, stray_bracket}};

// The nibble tables, run over every byte value at compile time, must give
// what the shared class table says: the standard-alphabet test and its
// values, the full classification, and the skipped and special bytes.
constexpr bool nibble_tables_match_classes() {
    for (int x = 0; x < 256; x++) {
        int hi = x >> 4, lo = x & 15;
        uint8_t want = base64_class[x];
        bool special = want == class_special, below = static_cast<int8_t>(x) < 0x21;
        if (special != (x == 0 || x == '%' || x == '=' || x == '_')) return false;
        int r = static_cast<uint8_t>(roll.v[(hi + (x == '/' ? 15 : 0)) & 15]);  // added modulo 256
        bool standard = want < 64 && ((x + r) & 0xFF) == want;
        if ((bad_low.v[lo] & bad_high.v[hi]) == 0 && !standard) return false;
        if ((stray_low.v[lo] & stray_high.v[hi]) == 0 && !standard && !(below && !special)) return false;
        if (special) continue;
        if (below) {
            if (want != class_skip) return false;
            continue;
        }
        int cls = by_low.v[lo] & by_high.v[hi];
        int v = (cls & is_alnum) != 0 ? (x + static_cast<uint8_t>(delta.v[hi])) & 0xFF : 0;
        if ((cls & is_62) != 0) v |= 62;
        if ((cls & is_63) != 0) v |= 63;
        if (v != want) return false;
    }
    return true;
}
static_assert(nibble_tables_match_classes(), "the nibble tables disagree with base64_class");

}  // namespace
