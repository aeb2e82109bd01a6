// SPDX-License-Identifier: MIT
// The scalar encoder's step: 12 bytes to 16 characters through the table of
// character pairs, in integer registers alone. The scalar kernel's loop, and
// work for the integer units beside the 128-bit kernels' vector blocks.
// Internal linkage, so that a kernel built for wider instructions keeps its
// own copy.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "lib/tables.h"

namespace {

// Spelt out: __builtin_bswap64 is a call into libgcc_s where the target has
// no byte-swap instruction (RISC-V without Zbb), and the shared library needs
// only the C library. Compilers make one instruction of this where there is one.
inline uint64_t byteswap64(uint64_t w) {
    return (w & 0xFF) << 56 | (w & 0xFF00) << 40 | (w & 0xFF0000) << 24 | (w & 0xFF000000) << 8 |
           (w >> 8 & 0xFF000000) | (w >> 24 & 0xFF0000) | (w >> 40 & 0xFF00) | w >> 56;
}

inline uint64_t load_be64(const uint8_t *p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return std::endian::native == std::endian::little ? byteswap64(w) : w;
}

inline void put_pair(char *out, uint64_t group) { std::memcpy(out, base64_pair + 2 * (group & 0xFFF), 2); }

// Reads the 12 bytes alone: a load at 0 holds groups 0-3 in its top 48 bits,
// one at 4 groups 4-7 in its low 48, the last with no shift. Each pair goes
// straight to memory: building a word of them costs more work than stores.
inline void encode12(const uint8_t *in, char *out) {
    const uint64_t a = load_be64(in), b = load_be64(in + 4);
    put_pair(out, a >> 52);
    put_pair(out + 2, a >> 40);
    put_pair(out + 4, a >> 28);
    put_pair(out + 6, a >> 16);
    put_pair(out + 8, b >> 36);
    put_pair(out + 10, b >> 24);
    put_pair(out + 12, b >> 12);
    put_pair(out + 14, b);
}

}  // namespace
