// SPDX-License-Identifier: MIT
// AVX2: nibble lookups classify the decoder's bytes, and a table of byte
// shuffles squeezes skipped bytes out eight at a time.
#include <immintrin.h>

#include <cstring>

#include "lib/arch/vector/nibble_tables.h"
#include "lib/decode_step.h"
#include "lib/kernel_table.h"
#include "lib/tables.h"

#define KAVRO_FEATURES(FIRST, NEXT) FIRST(avx2) NEXT(bmi) NEXT(bmi2) NEXT(popcnt)
#include "lib/arch/target.h"
// After target.h, for this kernel's instructions.
#include "lib/arch/vector/sse_store.h"

namespace {

// Four 6-bit fields of each (b1, b0, b2, b1) group of v as characters. The
// multipliers are those of Mula and Lemire, "Faster Base64 Encoding and
// Decoding Using AVX2 Instructions" (2018), applied to the unmasked words:
// the high products hold the first and third fields in their low bytes, the
// low products the second and fourth in their high bytes, each under two
// stray bits, so one blend and one mask replace their two masks and an or.
KAVRO_WIDE inline __m256i encode_groups(__m256i v, __m256i offsets) {
    __m256i hi = _mm256_mulhi_epu16(v, _mm256_set1_epi32(0x04000040));
    __m256i lo = _mm256_mullo_epi16(v, _mm256_set1_epi32(0x01000010));
    __m256i idx = _mm256_and_si256(_mm256_blendv_epi8(hi, lo, _mm256_set1_epi16(static_cast<int16_t>(0xFF00))),
                                   _mm256_set1_epi8(63));
    // Range 0 for 0-25, 1 for 26-51, 2-11 for 52-61, 12 and 13 for 62 and
    // 63: a saturating subtract, less the compare's all-ones.
    __m256i range =
        _mm256_sub_epi8(_mm256_subs_epu8(idx, _mm256_set1_epi8(51)), _mm256_cmpgt_epi8(idx, _mm256_set1_epi8(25)));
    return _mm256_add_epi8(idx, _mm256_shuffle_epi8(offsets, range));
}

// 32 characters from the 12 bytes at the top of the low lane of v and the
// 12 at the bottom of its high lane.
KAVRO_WIDE inline void encode_lanes(__m256i v, char *out, __m256i offsets) {
    const __m256i gather = _mm256_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14,  //
                                            1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), encode_groups(_mm256_shuffle_epi8(v, gather), offsets));
}

// 24 bytes at in to 32 characters. The load starts 4 bytes early, so that
// each lane holds its own 12 bytes and one in-lane shuffle places them: it
// reads in[-4, 28).
KAVRO_WIDE inline void encode_block(const uint8_t *in, char *out, __m256i offsets) {
    encode_lanes(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in - 4)), out, offsets);
}

// The same for a block that may not read before in: it moves in[0, 28) up
// by 4.
KAVRO_WIDE inline void encode_first_block(const uint8_t *in, char *out, __m256i offsets) {
    const __m256i up4 = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
    encode_lanes(_mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in)), up4), out,
                 offsets);
}

KAVRO_WIDE size_t encode(const uint8_t *in, size_t n, char *out) {
    // ASCII offsets by range: "A", "a" - 26, "0" - 52 (ten times), "+" - 62, "/" - 63.
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,  //
                                             65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    if (n < 36) return 0;
    encode_first_block(in, out, offsets);
    // Stores that cross cache lines cost more: where out is a whole number
    // of groups short of a 32-byte boundary, the loop starts there, and
    // writes the characters between again, the same; otherwise it starts
    // after the first block. At 4 short, a second first block covers the
    // gap, as the loop may not read before in.
    size_t lead = (0 - reinterpret_cast<uintptr_t>(out)) % 32;
    if (lead % 4 != 0 || lead == 0) lead = 32;
    if (lead == 4) {
        encode_first_block(in + 3, out + 4, offsets);
        lead += 32;
    }
    size_t i = lead / 4 * 3;
    out += lead;
    // Four blocks a step, all loaded before the first store: the loads of a
    // step then wait on none of its stores, which measures 3-7% faster
    // than a load, a conversion and a store a block.
    for (; i + 100 <= n; i += 96, out += 128) {
        __m256i v[4];
        for (size_t b = 0; b < 4; b++)
            v[b] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i + 24 * b - 4));
        for (size_t b = 0; b < 4; b++) encode_lanes(v[b], out + 32 * b, offsets);
    }
    for (; i + 28 <= n; i += 24, out += 32) encode_block(in + i, out, offsets);
    return i;
}

KAVRO_WIDE inline __m256i broadcast16(const void *p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i *>(p)));
}

// 32 digit values to 24 bytes, each lane's 12 in its low bytes. The
// multiply-add constants merge 6-bit fields pairwise, as in Mula and Lemire
// (2018).
KAVRO_WIDE inline __m256i packed_lanes(__m256i v) {
    v = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
    v = _mm256_madd_epi16(v, _mm256_set1_epi32(0x00011000));
    return _mm256_shuffle_epi8(v, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                                   2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
}

KAVRO_WIDE inline __m256i in_order(__m256i v) {
    return _mm256_permutevar8x32_epi32(packed_lanes(v), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
}

// A block's packed lanes, each 12 bytes stored from the bottom of its own
// 16-byte store, at 0 and 12: no permute across lanes. Writes 28 bytes.
KAVRO_WIDE inline void store_lanes(__m256i packed, uint8_t *out) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 12), _mm256_extracti128_si256(packed, 1));
}

// Zeros, then all-ones: 32 bytes from 32 - p on flag the positions from p up.
constexpr plain_array<uint8_t, 64> make_from_here() {
    plain_array<uint8_t, 64> t{};
    for (int i = 32; i < 64; i++) t.v[i] = 0xFF;
    return t;
}
constexpr plain_array<uint8_t, 64> from_here = make_from_here();

// Digit values of x, with hi its high nibbles, where x is of the standard
// alphabet.
KAVRO_WIDE inline __m256i standard_values(__m256i x, __m256i hi) {
    return _mm256_add_epi8(
        x, _mm256_shuffle_epi8(broadcast16(roll.v), _mm256_add_epi8(hi, _mm256_cmpeq_epi8(x, _mm256_set1_epi8('/')))));
}

// The same in one operation fewer: "/" takes the offset of "+", its row's,
// and a minimum brings its 66 down to 63, which no other digit exceeds.
KAVRO_WIDE inline __m256i clamped_values(__m256i x, __m256i hi) {
    return _mm256_min_epu8(_mm256_add_epi8(x, _mm256_shuffle_epi8(broadcast16(roll.v), hi)), _mm256_set1_epi8(63));
}
constexpr bool clamped_values_match_alphabet() {
    for (int d = 0; d < 64; d++) {
        const auto x = static_cast<uint8_t>(base64_alphabet[d]);
        const int v = (x + static_cast<uint8_t>(roll.v[x >> 4])) & 0xFF;
        if ((v < 63 ? v : 63) != d) return false;
    }
    return true;
}
static_assert(clamped_values_match_alphabet(), "the clamped offsets disagree with the alphabet");

// The standard alphabet the other way round: a byte is a digit when the
// bits for its two nibbles meet. Looked up by the byte itself, the low
// table gives 0 for bytes above 0x7F, so no mask of the low nibble is
// needed, and a minimum gathers a step's blocks.
enum : uint8_t { good_a_o = 1, good_p_z = 2, good_digit = 4, good_sign = 8 };
constexpr plain_array<uint8_t, 16> make_good_low() {
    plain_array<uint8_t, 16> t{};
    for (int l = 0; l < 16; l++)
        t.v[l] = static_cast<uint8_t>((l >= 1 ? good_a_o : 0) | (l <= 10 ? good_p_z : 0) | (l <= 9 ? good_digit : 0) |
                                      (l == 0xB || l == 0xF ? good_sign : 0));
    return t;
}
constexpr plain_array<uint8_t, 16> good_low = make_good_low();
constexpr plain_array<uint8_t, 16> good_high = {{0, 0, good_sign, good_digit, good_a_o, good_p_z, good_a_o, good_p_z}};
constexpr bool good_tables_match_alphabet() {
    for (int x = 0; x < 256; x++) {
        const bool good = x < 128 && (good_low.v[x & 15] & good_high.v[x >> 4]) != 0;
        bool digit = false;
        for (int d = 0; d < 64; d++) digit = digit || static_cast<uint8_t>(base64_alphabet[d]) == x;
        if (good != digit) return false;
    }
    return true;
}
static_assert(good_tables_match_alphabet(), "the AVX2 digit tables disagree with the alphabet");

// Classifies the four blocks of a 128-byte step at p into v, and says
// whether they are all of the standard alphabet: one test a step, on the
// minimum of the blocks' digit bits, which the first block starts.
KAVRO_WIDE inline bool standard_step(const uint8_t *p, __m256i *v) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    __m256i good = _mm256_setzero_si256();
    for (size_t b = 0; b < 4; b++) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * b));
        __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
        v[b] = clamped_values(x, hi);
        __m256i bits = _mm256_and_si256(_mm256_shuffle_epi8(broadcast16(good_low.v), x),
                                        _mm256_shuffle_epi8(broadcast16(good_high.v), hi));
        good = b == 0 ? bits : _mm256_min_epu8(good, bits);
    }
    // A mask move measures faster here than a vector test.
    return _mm256_movemask_epi8(_mm256_cmpeq_epi8(good, _mm256_setzero_si256())) == 0;
}

}  // namespace

#include "lib/arch/vector/line_runs.h"
#include "lib/arch/vector/nibble_classify.h"

namespace {

// The kernel's steps, for staged_decode and the line runs.
struct avx2_steps {
    using vec = __m256i;
    static constexpr size_t width = 32, group = 32;
    // The bytes pack writes: the line runs then hold a line's last block for
    // the next line.
    static constexpr size_t pack_reach = 32;

    // 32 digit values to 24 bytes; writes 32, for a block whose next one
    // writes over the last 8. Storing each lane at its own offset saves the
    // permute, but the high lane's store takes a shuffle slot as well; only
    // the unbroken loop, which measured faster so, stores lanes apart.
    KAVRO_WIDE static void pack(__m256i v, uint8_t *out) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), in_order(v));
    }

    // The same, writing the 24 bytes alone: bytes 0-15 from the low lane, 8-23
    // from the high one.
    KAVRO_WIDE static void pack_exact(__m256i v, uint8_t *out) {
        v = _mm256_permutevar8x32_epi32(packed_lanes(v), _mm256_setr_epi32(0, 1, 2, 4, 2, 4, 5, 6));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm256_extracti128_si256(v, 1));
    }

    // The first `count` of the 24 bytes.
    KAVRO_WIDE static void pack_bytes(__m256i v, uint8_t *out, size_t count) {
        v = in_order(v);
        __m128i part = _mm256_castsi256_si128(v);
        if (count >= 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), part);
            part = _mm256_extracti128_si256(v, 1);
            out += 16;
            count -= 16;
        }
        store_low(part, out, count);
    }

    // All-ones bytes from position r (0-32) up.
    KAVRO_WIDE static __m256i bytes_from(size_t r) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from_here.v + 32 - r));
    }

    // Digit values of the 32 bytes at p, where they are of the standard
    // alphabet, and nonzero bytes where they are not.
    KAVRO_WIDE static __m256i classify_standard(const uint8_t *p, __m256i &values) {
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
        values = standard_values(x, hi);
        return _mm256_and_si256(_mm256_shuffle_epi8(broadcast16(bad_low.v), _mm256_and_si256(x, nibble)),
                                _mm256_shuffle_epi8(broadcast16(bad_high.v), hi));
    }

    // Whether every byte of v is zero, and which are not.
    KAVRO_WIDE static bool all_zero(__m256i v) { return _mm256_testz_si256(v, v) != 0; }
    KAVRO_WIDE static uint32_t nonzero_bytes(__m256i v) {
        return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
    }

    // Unbroken text of the standard alphabet, 128 bytes a step; stops at the
    // first step with anything else in it. Returns the bytes used. Each step's
    // last lane is held until the next step is read and known good, and then
    // stored whole before that step's first store writes over its spare bytes;
    // only the call's last lane is stored exactly. Not inlined, so that the
    // general path's registers do not crowd its loop into spills.
    __attribute__((noinline)) KAVRO_WIDE static size_t decode_standard(const uint8_t *in, size_t n, uint8_t *&out) {
        // A copy of the output pointer, which the stores cannot be taken to change.
        uint8_t *o = out;
        size_t i = 0;
        // The step's last block, packed: its high lane's store waits.
        __m256i held = _mm256_setzero_si256();
        for (; i + 128 <= n; i += 128, o += 96) {
            __m256i x[4];
            if (!standard_step(in + i, x)) break;
            if (i != 0) _mm_storeu_si128(reinterpret_cast<__m128i *>(o - 12), _mm256_extracti128_si256(held, 1));
            for (size_t b = 0; b < 4; b++) x[b] = packed_lanes(x[b]);
            for (size_t b = 0; b < 3; b++) store_lanes(x[b], o + 24 * b);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 72), _mm256_castsi256_si128(x[3]));
            held = x[3];
        }
        if (i != 0) store_low(_mm256_extracti128_si256(held, 1), o - 12, 12);
        out = o;
        return i;
    }

    // The general path's.
    struct tables {
        __m256i low, high, delta, stray_low, stray_high, roll;
    };
    struct block {
        __m256i x, hi, lo;
    };
    KAVRO_WIDE static tables make_tables() {
        return {broadcast16(by_low.v),    broadcast16(by_high.v),    broadcast16(delta.v),
                broadcast16(stray_low.v), broadcast16(stray_high.v), broadcast16(roll.v)};
    }
    KAVRO_WIDE static size_t clean(const tables &, const uint8_t *in, size_t n, uint8_t *&out) {
        return decode_clean<avx2_steps>(in, n, out);
    }
    KAVRO_WIDE static block load(const tables &, const uint8_t *p) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        return {x, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble), _mm256_and_si256(x, nibble)};
    }
    // The standard alphabet and skipped bytes only, in one test.
    KAVRO_WIDE static bool wrapped(const tables &t, const block &b, __m256i &v, uint32_t &skipped) {
        __m256i stray =
            _mm256_and_si256(_mm256_shuffle_epi8(t.stray_low, b.lo), _mm256_shuffle_epi8(t.stray_high, b.hi));
        if (!_mm256_testz_si256(stray, stray)) return false;
        v = _mm256_add_epi8(
            b.x, _mm256_shuffle_epi8(t.roll, _mm256_add_epi8(b.hi, _mm256_cmpeq_epi8(b.x, _mm256_set1_epi8('/')))));
        skipped = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x21), b.x)));
        return true;
    }
    // v without its byte at position p, the bytes above moving down one; p = 32
    // leaves v as it is.
    KAVRO_WIDE static __m256i drop_at(__m256i v, unsigned p) {
        __m256i next = _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x81), v, 1);
        return _mm256_blendv_epi8(v, next, bytes_from(p));
    }
    // No line end, or one of one or two bytes: one path, so that the line's
    // rhythm mispredicts no branch.
    KAVRO_WIDE static bool line_end(__m256i v, uint32_t skipped, uint8_t *stage, size_t &staged) {
        unsigned p = _tzcnt_u32(skipped);
        uint32_t shape = skipped >> (p & 31);
        if (shape > 3) return false;
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(stage + staged), drop_at(drop_at(v, p), shape == 3 ? p : 32));
        staged += 32 - static_cast<size_t>(_mm_popcnt_u32(skipped));
        return true;
    }
    using classes = nibble_classes<avx2_steps>;
    KAVRO_WIDE static classes classify(const tables &t, const block &b) { return nibble_classify<avx2_steps>(t, b); }
    KAVRO_WIDE static __m256i shuffle(__m256i table, __m256i indexes) { return _mm256_shuffle_epi8(table, indexes); }
    KAVRO_WIDE static uint32_t byte_mask(__m256i v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
    KAVRO_WIDE static size_t squeeze(__m256i v, uint32_t mask, uint8_t *stage, size_t staged) {
        const uint64_t step = 0x0808080808080808;
        __m256i order = _mm256_set_epi64x(
            static_cast<int64_t>(compact[mask >> 24] + step), static_cast<int64_t>(compact[mask >> 16 & 0xFF]),
            static_cast<int64_t>(compact[mask >> 8 & 0xFF] + step), static_cast<int64_t>(compact[mask & 0xFF]));
        __m256i c = _mm256_shuffle_epi8(v, order);
        __m128i lo = _mm256_castsi256_si128(c), hi = _mm256_extracti128_si256(c, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(stage + staged), lo);
        staged += static_cast<size_t>(_mm_popcnt_u32(mask & 0xFF));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(stage + staged), _mm_unpackhi_epi64(lo, lo));
        staged += static_cast<size_t>(_mm_popcnt_u32(mask >> 8 & 0xFF));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(stage + staged), hi);
        staged += static_cast<size_t>(_mm_popcnt_u32(mask >> 16 & 0xFF));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(stage + staged), _mm_unpackhi_epi64(hi, hi));
        return staged + static_cast<size_t>(_mm_popcnt_u32(mask >> 24));
    }
    KAVRO_WIDE static void store(__m256i v, uint8_t *stage) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(stage), v);
    }
    KAVRO_WIDE static void pack_group(const uint8_t *values, uint8_t *out) {
        pack(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(values)), out);
    }
    KAVRO_WIDE static void pack_group_exact(const uint8_t *values, uint8_t *out) {
        pack_exact(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(values)), out);
    }
};

}  // namespace

#include "lib/arch/vector/staged_decode.h"

namespace {

KAVRO_WIDE size_t decode(const uint8_t *in, size_t n, uint8_t **outp, decode_state *st) {
    return staged_decode<avx2_steps>(in, n, outp, st);
}

bool supported() { return KAVRO_CPU_HAS(); }

}  // namespace

// Every processor with AVX2 has SSSE3, which the dump's formatter uses.
const kernel kernel_avx2 = {"avx2", supported, encode, decode, format_lines_ssse3, nullptr, nullptr, nullptr};
