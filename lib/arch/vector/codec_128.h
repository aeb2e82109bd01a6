// SPDX-License-Identifier: MIT
// The 128-bit kernel's method: the AVX2 kernel's in 128-bit registers, for
// x86-64 processors without AVX2. Nothing beyond SSSE3: no POPCNT, BMI or
// PTEST. Built twice, as SSSE3 and VEX-encoded (ssse3/kernel.cpp, avx/kernel.cpp):
// a file defines KAVRO_FEATURES, includes this, and defines its kernel from
// encode, decode and supported.
#pragma once

#include <tmmintrin.h>

#include <cstring>

#include "lib/arch/scalar/encode_pairs.h"
#include "lib/arch/vector/average_tables.h"
#include "lib/arch/vector/nibble_tables.h"
#include "lib/decode_step.h"
#include "lib/hex_lines.h"
#include "lib/kernel_table.h"
#include "lib/tables.h"

#include "lib/arch/target.h"
// After target.h, for this kernel's instructions.
#include "lib/arch/vector/sse_store.h"

namespace {

// Four 6-bit fields of each (b1, b0, b2, b1) group of v as characters, as
// in the AVX2 kernel (Mula and Lemire, 2018).
KAVRO_WIDE inline __m128i encode_groups(__m128i v, __m128i offsets) {
    __m128i a = _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    __m128i b = _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    __m128i idx = _mm_or_si128(a, b);
    // Range 0 for 0-25, 1 for 26-51, 2-11 for 52-61, 12 and 13 for 62 and 63.
    __m128i range = _mm_sub_epi8(_mm_subs_epu8(idx, _mm_set1_epi8(51)), _mm_cmpgt_epi8(idx, _mm_set1_epi8(25)));
    return _mm_add_epi8(idx, _mm_shuffle_epi8(offsets, range));
}

// `count` blocks, all loaded before any is stored; each reads 4 bytes past its 12.
template <size_t count>
KAVRO_WIDE inline void encode_blocks(const uint8_t *in, char *out, __m128i gather, __m128i offsets) {
    __m128i v[count];
    for (size_t b = 0; b < count; b++) v[b] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 12 * b));
    for (size_t b = 0; b < count; b++) {
        __m128i text = encode_groups(_mm_shuffle_epi8(v[b], gather), offsets);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * b), text);
    }
}

KAVRO_WIDE inline size_t encode(const uint8_t *in, size_t n, char *out) {
    // ASCII offsets by range: "A", "a" - 26, "0" - 52 (ten times), "+" - 62, "/" - 63.
    const __m128i offsets = _mm_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    const __m128i gather = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    size_t i = 0;
    // The vector units are the limit of vector blocks alone, so each step
    // hands its last 12 bytes to the integer units, idle otherwise, through
    // the pair table; of the shapes measured here, four vector blocks to one
    // was the best. Below 256 bytes that block costs more than it saves.
    constexpr size_t blocks = 4, step = 12 * (blocks + 1);
    if (n >= 256) {
        const uint8_t *p = in, *const stop = in + (n - step);
        for (; p <= stop; p += step, out += step / 3 * 4) {
            encode12(p + 12 * blocks, out + 16 * blocks);
            encode_blocks<blocks>(p, out, gather, offsets);
        }
        i = static_cast<size_t>(p - in);
    }
    for (; i + 12 * blocks + 4 <= n; i += 12 * blocks, out += 16 * blocks)
        encode_blocks<blocks>(in + i, out, gather, offsets);
    for (; i + 16 <= n; i += 12, out += 16) encode_blocks<1>(in + i, out, gather, offsets);
    return i;
}

KAVRO_WIDE inline __m128i table(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }

// Bits set in each byte value, for masks of eight bytes.
consteval plain_array<uint8_t, 256> make_popcount() {
    plain_array<uint8_t, 256> t{};
    for (int m = 0; m < 256; m++)
        for (int b = 0; b < 8; b++) t.v[m] = static_cast<uint8_t>(t.v[m] + (m >> b & 1));
    return t;
}
inline constexpr plain_array<uint8_t, 256> bits_in = make_popcount();

// 16 digit values to 12 bytes, as `order` places them. The multiply-add
// constants merge 6-bit fields pairwise, as in Mula and Lemire (2018).
KAVRO_WIDE inline __m128i packed(__m128i v, __m128i order) {
    v = _mm_maddubs_epi16(v, _mm_set1_epi32(0x01400140));
    v = _mm_madd_epi16(v, _mm_set1_epi32(0x00011000));
    return _mm_shuffle_epi8(v, order);
}

KAVRO_WIDE inline __m128i in_order(__m128i v) {
    return packed(v, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
}

KAVRO_WIDE inline __m128i aligned(const void *p) { return _mm_load_si128(static_cast<const __m128i *>(p)); }

// Digit values of the 16 bytes x, where they are of the standard alphabet,
// and a nonzero byte for each byte that is. The 16-bit shift brings bits of
// each word's high byte into its low one, but only into bits that the
// average moves above the slot's nibble.
KAVRO_WIDE inline __m128i standard_digits(__m128i x, __m128i &values) {
    __m128i slot = _mm_avg_epu8(_mm_shuffle_epi8(aligned(slot_low), x), _mm_srli_epi16(x, 3));
    values = _mm_add_epi8(x, _mm_shuffle_epi8(aligned(slot_offset), slot));
    return _mm_and_si128(_mm_shuffle_epi8(aligned(valid_low.v), x), _mm_shuffle_epi8(aligned(valid_slot), slot));
}

// The bytes of `blocks` blocks at p, packed as in_order does, and whether
// all of them are digits of the standard alphabet: whether the least of
// their bytes of bits is nonzero.
template <size_t blocks>
KAVRO_WIDE inline bool standard_step(const uint8_t *p, __m128i (&bytes)[blocks]) {
    __m128i least;
    for (size_t b = 0; b < blocks; b++) {
        __m128i values;
        __m128i valid = standard_digits(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * b)), values);
        least = b == 0 ? valid : _mm_min_epu8(least, valid);
        bytes[b] = in_order(values);
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())) == 0;
}

KAVRO_WIDE inline void store_whole(__m128i v, uint8_t *out) { _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v); }

// Whether the 64 bytes at p are all of the standard alphabet.
KAVRO_WIDE inline bool standard_lead(const uint8_t *p) {
    __m128i bytes[4];
    return standard_step(p, bytes);
}

}  // namespace

#include "lib/arch/vector/line_runs.h"
#include "lib/arch/vector/nibble_classify.h"

namespace {

// The kernel's steps, for staged_decode and the line runs.
struct ssse3_steps {
    using vec = __m128i;
    static constexpr size_t width = 16, group = 16;

    // 16 digit values to 12 bytes; writes 16, for a block whose next one
    // writes over the last 4.
    KAVRO_WIDE static void pack(__m128i v, uint8_t *out) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), in_order(v));
    }

    // The same, writing the 12 bytes alone: bytes 0-7 low, 4-11 high.
    KAVRO_WIDE static void pack_exact(__m128i v, uint8_t *out) {
        __m128i b = packed(v, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 5, 4, 10, 9, 8, 14, 13, 12));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), b);
        _mm_storeh_pi(reinterpret_cast<__m64 *>(out + 4), _mm_castsi128_ps(b));
    }

    // Two blocks whose 24 bytes end at `end`, the first at `at`, where its 16
    // fit: the last in one store that ends at `end`, cheaper than an exact
    // store of its own, its first four bytes those of the block before from
    // byte `from` (0-8) of its 12 up.
    KAVRO_WIDE static void pack_pair(__m128i before, __m128i last, uint8_t *at, uint8_t *end, size_t from) {
        const __m128i join = _mm_add_epi8(
            _mm_setr_epi8(0, 1, 2, 3, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128),
            _mm_set1_epi8(static_cast<char>(from)));
        before = in_order(before);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(at), before);
        last = packed(last, _mm_setr_epi8(-1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(end - 16), _mm_or_si128(_mm_shuffle_epi8(before, join), last));
    }

    // The first `count` of the 12 bytes.
    KAVRO_WIDE static void pack_bytes(__m128i v, uint8_t *out, size_t count) { store_low(in_order(v), out, count); }

    // All-ones bytes from position r (0-16) up.
    KAVRO_WIDE static __m128i bytes_from(size_t r) {
        return _mm_cmpgt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                              _mm_set1_epi8(static_cast<char>(r - 1)));
    }

    // Digit values of the 16 bytes at p, where they are of the standard
    // alphabet, and bytes of all ones where they are not.
    KAVRO_WIDE static __m128i classify_standard(const uint8_t *p, __m128i &values) {
        __m128i valid = standard_digits(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), values);
        return _mm_cmpeq_epi8(valid, _mm_setzero_si128());
    }

    // Whether no byte of the flags v is set. The line runs' flags, from
    // classify_standard and bytes_from, are bytes of all ones or of none, so
    // their sign bits say it all.
    KAVRO_WIDE static bool all_zero(__m128i v) { return _mm_movemask_epi8(v) == 0; }

    // Which of the flags v are set, as all_zero reads them.
    KAVRO_WIDE static uint32_t nonzero_bytes(__m128i v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }

    // Unbroken text of the standard alphabet, 128 bytes a step; stops at the
    // first step with anything else in it. Returns the bytes used. Wrapped and
    // noisy text try this at every line end, so that a first 64 bytes that
    // fail spend no more. A step is stored once it is checked, its last block
    // only with the next step, so that each block but the very last stores a
    // whole register over whose spare bytes the next one writes, and each
    // step's loads go ahead of the store of the block before.
    KAVRO_WIDE static size_t decode_standard(const uint8_t *in, size_t n, uint8_t *&out) {
        constexpr size_t blocks = 8, step = 16 * blocks;
        __m128i bytes[blocks];
        if (n < step || !standard_lead(in) || !standard_step(in, bytes)) return 0;
        for (size_t b = 0; b + 1 < blocks; b++) store_whole(bytes[b], out + 12 * b);
        out += 12 * (blocks - 1);
        __m128i held = bytes[blocks - 1];
        size_t i = step;
        for (; i + step <= n; i += step, out += 12 * blocks) {
            if (!standard_step(in + i, bytes)) break;
            store_whole(held, out);
            for (size_t b = 0; b + 1 < blocks; b++) store_whole(bytes[b], out + 12 * (b + 1));
            held = bytes[blocks - 1];
        }
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), held);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 4), _mm_srli_si128(held, 4));
        out += 12;
        return i;
    }

    // The general path's.
    struct tables {
        __m128i low, high, delta, bad_low, bad_high, roll;
    };
    struct block {
        __m128i x, hi, lo;
    };
    KAVRO_WIDE static tables make_tables() {
        return {table(by_low.v), table(by_high.v), table(delta.v), table(bad_low.v), table(bad_high.v), table(roll.v)};
    }
    KAVRO_WIDE static size_t clean(const tables &, const uint8_t *in, size_t n, uint8_t *&out) {
        return decode_clean<ssse3_steps>(in, n, out);
    }
    KAVRO_WIDE static block load(const tables &, const uint8_t *p) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i nibble = _mm_set1_epi8(0x0F);
        return {x, _mm_and_si128(_mm_srli_epi16(x, 4), nibble), _mm_and_si128(x, nibble)};
    }
    // The standard alphabet and skipped bytes only. Bytes below 0x21
    // (signed, so every byte above 0x7F too) are skipped, all but NUL,
    // which ends the data.
    KAVRO_WIDE static bool wrapped(const tables &t, const block &b, __m128i &v, uint32_t &skipped) {
        const __m128i x = b.x, zero = _mm_setzero_si128();
        __m128i bad = _mm_and_si128(_mm_shuffle_epi8(t.bad_low, b.lo), _mm_shuffle_epi8(t.bad_high, b.hi));
        v = _mm_add_epi8(x, _mm_shuffle_epi8(t.roll, _mm_add_epi8(b.hi, _mm_cmpeq_epi8(x, _mm_set1_epi8('/')))));
        auto outside = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bad, zero))) & 0xFFFF;
        skipped = 0;
        if (outside == 0) return true;
        __m128i below = _mm_cmpgt_epi8(_mm_set1_epi8(0x21), x), nul = _mm_cmpeq_epi8(x, zero);
        skipped = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(nul, below)));
        return (outside & ~skipped) == 0;
    }
    using classes = nibble_classes<ssse3_steps>;
    KAVRO_WIDE static classes classify(const tables &t, const block &b) { return nibble_classify<ssse3_steps>(t, b); }
    KAVRO_WIDE static __m128i shuffle(__m128i table, __m128i indexes) { return _mm_shuffle_epi8(table, indexes); }
    KAVRO_WIDE static uint32_t byte_mask(__m128i v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
    // Appends the bytes of v selected by mask to stage + staged.
    KAVRO_WIDE static size_t squeeze(__m128i v, uint32_t mask, uint8_t *stage, size_t staged) {
        const uint64_t step = 0x0808080808080808;
        __m128i order = _mm_set_epi64x(static_cast<int64_t>(compact[mask >> 8 & 0xFF] + step),
                                       static_cast<int64_t>(compact[mask & 0xFF]));
        __m128i c = _mm_shuffle_epi8(v, order);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(stage + staged), c);
        staged += bits_in.v[mask & 0xFF];
        _mm_storel_epi64(reinterpret_cast<__m128i *>(stage + staged), _mm_unpackhi_epi64(c, c));
        return staged + bits_in.v[mask >> 8 & 0xFF];
    }
    KAVRO_WIDE static void store(__m128i v, uint8_t *stage) { _mm_storeu_si128(reinterpret_cast<__m128i *>(stage), v); }
    KAVRO_WIDE static void pack_group(const uint8_t *values, uint8_t *out) {
        pack(_mm_loadu_si128(reinterpret_cast<const __m128i *>(values)), out);
    }
    KAVRO_WIDE static void pack_group_exact(const uint8_t *values, uint8_t *out) {
        pack_exact(_mm_loadu_si128(reinterpret_cast<const __m128i *>(values)), out);
    }
};

}  // namespace

#include "lib/arch/vector/staged_decode.h"

namespace {

KAVRO_WIDE inline size_t decode(const uint8_t *in, size_t n, uint8_t **outp, decode_state *st) {
    return staged_decode<ssse3_steps>(in, n, outp, st);
}

inline bool supported() { return KAVRO_CPU_HAS(); }

}  // namespace
