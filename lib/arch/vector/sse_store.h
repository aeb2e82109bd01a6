// SPDX-License-Identifier: MIT
// Stores of exactly `count` bytes from the low end of an SSE register, for
// the x86 decoders' last blocks: nothing past the output is written, so a
// buffer of the exact room suffices and text decoded in place after it is
// left alone. Included after target.h, so that each kernel's copy is built
// with its own instructions.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// count is below 16.
KAVRO_WIDE inline void store_low(__m128i v, uint8_t *out, size_t count) {
    if ((count & 8) != 0) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), v);
        v = _mm_srli_si128(v, 8);
        out += 8;
    }
    auto w = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    if ((count & 4) != 0) {
        std::memcpy(out, &w, 4);
        w = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
        out += 4;
    }
    if ((count & 2) != 0) {
        std::memcpy(out, &w, 2);
        w >>= 16;
        out += 2;
    }
    if ((count & 1) != 0) *out = static_cast<uint8_t>(w);
}

}  // namespace
