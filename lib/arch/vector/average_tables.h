// SPDX-License-Identifier: MIT
// The 128-bit decoder's tables for the standard alphabet, indexed by a byte
// and by the average of a lookup with the byte shifted right by 3: the
// average sorts the bytes into slots, one offset each, with no mask of the
// high nibble, as byte shuffles give 0 for indices from 0x80 up. Checked at
// compile time over every byte and every pair of bytes that a 16-bit shift
// brings together.
#pragma once

#include <cstdint>

#include "lib/tables.h"

namespace {

// A byte's slot is the average of this, by its low nibble, and the byte
// shifted right by 3: "/" and the letters that share its nibble get slots
// of their own.
alignas(16) inline constexpr uint8_t slot_low[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 13};
// Added to a byte of the standard alphabet to give its value, by slot:
// "+", digits, two of capitals, two of small letters, "/", "O", "o".
alignas(16) inline constexpr int8_t slot_offset[16] = {0, 0, 0, 19, 4, -65, -65, -71, -71, 16, 0, -65, 0, -71, 0, 0};
// A byte is of the standard alphabet when the bits for its low nibble and
// its slot meet; bytes from 0x80 up find no bits for their nibble.
enum : uint8_t {
    in_digit = 1,   // "0"-"9"
    in_a_to_o = 2,  // "A"-"N", "a"-"n"
    in_p_to_z = 4,  // "P"-"Z", "p"-"z"
    in_plus = 8,    // "+"
    in_slash = 16   // "/", "O", "o"
};
constexpr plain_array<uint8_t, 16> make_valid_low() {
    plain_array<uint8_t, 16> t{};
    for (int l = 0; l < 16; l++) {
        t.v[l] = static_cast<uint8_t>((l <= 9 ? in_digit : 0) | (l >= 1 && l <= 14 ? in_a_to_o : 0) |
                                      (l <= 10 ? in_p_to_z : 0) | (l == 11 ? in_plus : 0) | (l == 15 ? in_slash : 0));
    }
    return t;
}
alignas(16) inline constexpr plain_array<uint8_t, 16> valid_low = make_valid_low();
alignas(16) inline constexpr uint8_t valid_slot[16] = {
    0, 0, 0, in_plus, in_digit, in_a_to_o, in_p_to_z, in_a_to_o, in_p_to_z, in_slash, 0, in_slash, 0, in_slash, 0, 0};

// What the shuffles, the average and the add give for byte x when the byte
// above it in its 16-bit word is `above` (whose low 3 bits the shift brings
// in), against the alphabet: each byte of it its value, every other byte
// flagged.
constexpr bool average_tables_match_alphabet() {
    for (int x = 0; x < 256; x++) {
        int want = -1;
        for (int d = 0; d < 64; d++)
            if (static_cast<uint8_t>(base64_alphabet[d]) == x) want = d;
        if (want >= 0 && base64_class[x] != want) return false;
        for (int above = 0; above < 8; above++) {
            int low = x >= 0x80 ? 0 : slot_low[x & 15];
            int slot = (low + ((x >> 3 | above << 5) & 0xFF) + 1) >> 1;
            int offset = slot >= 0x80 ? 0 : slot_offset[slot & 15];
            bool valid = x < 0x80 && slot < 0x80 && (valid_low.v[x & 15] & valid_slot[slot & 15]) != 0;
            if (valid != (want >= 0)) return false;
            if (valid && ((x + offset) & 0xFF) != want) return false;
        }
    }
    return true;
}
static_assert(average_tables_match_alphabet(), "the slot tables disagree with the alphabet");

}  // namespace
