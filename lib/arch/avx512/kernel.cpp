// SPDX-License-Identifier: MIT
// AVX-512 with VBMI and VBMI2: byte permutes for both directions, and
// vpcompressb to squeeze skipped bytes out of the decoder's blocks.
// GCC 12 warns inside its own headers about the deliberately undefined
// registers that some intrinsics start from.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "lib/decode_step.h"
#include "lib/kernel_table.h"
#include "lib/tables.h"

#include "lib/arch/avx512/features.h"
#include "lib/arch/avx512/short.h"

namespace {

// For each 32-bit lane k, the bytes 3k+1, 3k, 3k+2, 3k+1 of the input: the
// order in which vpmultishiftqb finds the four 6-bit fields.
constexpr plain_array<uint8_t, 64> make_encode_gather() {
    plain_array<uint8_t, 64> t{};
    for (size_t k = 0; k < 16; k++) {
        t.v[4 * k] = static_cast<uint8_t>(3 * k + 1);
        t.v[4 * k + 1] = static_cast<uint8_t>(3 * k);
        t.v[4 * k + 2] = static_cast<uint8_t>(3 * k + 2);
        t.v[4 * k + 3] = static_cast<uint8_t>(3 * k + 1);
    }
    return t;
}

// The three bytes of each 24-bit group, high byte first, out of the 32-bit
// lanes that the multiply-adds leave.
constexpr plain_array<uint8_t, 64> make_decode_pack() {
    plain_array<uint8_t, 64> t{};
    for (int j = 0; j < 48; j++) t.v[j] = static_cast<uint8_t>(j / 3 * 4 + 2 - j % 3);
    return t;
}

constexpr auto encode_gather = make_encode_gather();
constexpr auto decode_pack = make_decode_pack();
constexpr __mmask64 low48 = (__mmask64{1} << 48) - 1;

// 48 bytes in the low bytes of v to 64 characters at out.
KAVRO_WIDE inline void encode_block(__m512i v, char *out, __m512i gather, __m512i alphabet) {
    // 10, 4, 22, 16 for each lane: Mula and Lemire, "Base64 encoding and
    // decoding at almost the speed of a memory copy" (2019).
    const __m512i shifts = _mm512_set1_epi64(0x3036242a1016040a);
    v = _mm512_multishift_epi64_epi8(shifts, _mm512_permutexvar_epi8(gather, v));
    _mm512_storeu_si512(out, _mm512_permutexvar_epi8(v, alphabet));
}

// 192 bytes at in to 256 characters at out, reading 16 bytes more.
KAVRO_WIDE inline void encode_step(const uint8_t *in, char *out, __m512i gather, __m512i alphabet) {
    for (size_t b = 0; b < 4; b++) encode_block(_mm512_loadu_si512(in + 48 * b), out + 64 * b, gather, alphabet);
}

KAVRO_WIDE size_t encode(const uint8_t *in, size_t n, char *out) {
    const __m512i gather = _mm512_loadu_si512(encode_gather.v);
    const __m512i alphabet = _mm512_loadu_si512(base64_alphabet);
    size_t i = 0;
    // Every store of a whole vector that is not aligned crosses a cache
    // line. Where out is a whole number of groups short of a 64-byte
    // boundary, a first block covers the way there, and the loops start at
    // the boundary, writing the characters between again, the same.
    size_t lead = (0 - reinterpret_cast<uintptr_t>(out)) % 64;
    if (lead % 4 == 0 && lead != 0 && n >= 48) {
        encode_block(_mm512_maskz_loadu_epi8(low48, in), out, gather, alphabet);
        i = lead / 4 * 3;
        out += lead;
    }
    // Plain loads read 16 bytes past each group of 48, so the masked loop
    // below takes the last blocks. Once the text outgrows L2, memory and not
    // the three operations a block bounds the loop, and the hardware's
    // prefetch alone leaves it waiting: the first loop asks for the input
    // well ahead, within the buffer. Inputs that stay in L2 gain nothing by
    // it, and those far past L3 lose by it (measured at 64 MiB), so they
    // take the plain loop.
    constexpr size_t step = size_t{4} * 48, ahead = 2048;
    const size_t ahead_end = n >= (size_t{1} << 17) && n <= (size_t{1} << 24) ? n : 0;
    for (; i + ahead + step <= ahead_end; i += step, out += step / 3 * 4) {
        for (size_t b = 0; b < step; b += 64) __builtin_prefetch(in + i + ahead + b, 0, 3);
        encode_step(in + i, out, gather, alphabet);
    }
    for (; i + step + 16 <= n; i += step, out += step / 3 * 4) encode_step(in + i, out, gather, alphabet);
    for (; i + 48 <= n; i += 48, out += 64) encode_block(_mm512_maskz_loadu_epi8(low48, in + i), out, gather, alphabet);
    return i;
}

constexpr plain_array<uint8_t, 64> make_iota() {
    plain_array<uint8_t, 64> t{};
    for (int j = 0; j < 64; j++) t.v[j] = static_cast<uint8_t>(j);
    return t;
}
constexpr auto iota = make_iota();

// 64 digit values to 16 32-bit lanes of three bytes each, low byte first.
// The multiply-add constants are from Mula and Lemire (2019).
KAVRO_WIDE inline __m512i merged(__m512i v) {
    v = _mm512_maddubs_epi16(v, _mm512_set1_epi32(0x01400140));
    return _mm512_madd_epi16(v, _mm512_set1_epi32(0x00011000));
}

// 64 digit values to 48 bytes in the low bytes.
KAVRO_WIDE inline __m512i packed(__m512i v, __m512i pack_order) {
    return _mm512_permutexvar_epi8(pack_order, merged(v));
}

KAVRO_WIDE inline __m512i splat(size_t k) { return _mm512_set1_epi8(static_cast<char>(k)); }

// The classes of the 7-bit codes for the 64 bytes of x (or at p), as digit
// values where they are digits; bytes above 0x7F are caught by their sign
// bit before the class matters.
KAVRO_WIDE inline __m512i classes_of(__m512i x) {
    return _mm512_permutex2var_epi8(_mm512_loadu_si512(base64_class), x, _mm512_loadu_si512(base64_class + 64));
}
KAVRO_WIDE inline __m512i classes_at(const uint8_t *p, __m512i &x) {
    x = _mm512_loadu_si512(p);
    return classes_of(x);
}

KAVRO_WIDE inline __mmask64 flagged(__m512i f) {
    return _mm512_test_epi8_mask(f, _mm512_set1_epi8(static_cast<char>(class_skip | class_special)));
}

// Byte j of the s-th 64-byte store of four blocks' 192 bytes, from the merged
// lanes of blocks s (indexes below 64) and s + 1.
constexpr plain_array<uint8_t, 64> make_merge_order(size_t s) {
    plain_array<uint8_t, 64> t{};
    for (size_t j = 0; j < 64; j++) {
        const size_t at = 64 * s + j, block = at / 48, k = at % 48;
        t.v[j] = static_cast<uint8_t>((block - s) * 64 + k / 3 * 4 + 2 - k % 3);
    }
    return t;
}
constexpr plain_array<uint8_t, 64> merge_order[3] = {make_merge_order(0), make_merge_order(1), make_merge_order(2)};

struct merge_orders {
    __m512i s[3];
};
KAVRO_WIDE inline merge_orders load_merge_orders() {
    return {{_mm512_loadu_si512(merge_order[0].v), _mm512_loadu_si512(merge_order[1].v),
             _mm512_loadu_si512(merge_order[2].v)}};
}

// Four blocks' values to their 192 bytes at out, in three whole stores, each
// from two blocks by one two-register permute: a store fewer than a block at
// a time, and none written twice.
KAVRO_WIDE inline void store_step(const __m512i (&v)[4], uint8_t *out, const merge_orders &order) {
    __m512i m[4];
    for (size_t b = 0; b < 4; b++) m[b] = merged(v[b]);
    for (size_t s = 0; s < 3; s++)
        _mm512_storeu_si512(out + 64 * s, _mm512_permutex2var_epi8(m[s], order.s[s], m[s + 1]));
}

// decode_pack in a register, for packed.
KAVRO_WIDE inline __m512i load_pack_order() { return _mm512_loadu_si512(decode_pack.v); }

// The kernel's steps, for the line runs. A loop that packs loads the order
// once and passes it to each pack; a pack without it loads its own.
struct avx512_steps {
    using vec = __m512i;

    // Writes 64, for a block whose next one writes over the last 16.
    KAVRO_WIDE static void pack(__m512i v, uint8_t *out, __m512i pack_order = load_pack_order()) {
        _mm512_storeu_si512(out, packed(v, pack_order));
    }

    // The first `count` of the 48 bytes, and nothing past them.
    KAVRO_WIDE static void pack_bytes(__m512i v, uint8_t *out, size_t count, __m512i pack_order = load_pack_order()) {
        _mm512_mask_storeu_epi8(out, _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(count)), packed(v, pack_order));
    }
    KAVRO_WIDE static void pack_exact(__m512i v, uint8_t *out, __m512i pack_order = load_pack_order()) {
        _mm512_mask_storeu_epi8(out, low48, packed(v, pack_order));
    }

    // Digit values of the 64 bytes at p, and flags for those that are not
    // digits: a byte with bit 7 or 6 set, from the byte's top bit or its class.
    // Look-alikes count as digits here, as in the unbroken loop. The flags stay
    // in a vector so that several blocks' are joined before one test.
    KAVRO_WIDE static __m512i classify_standard(const uint8_t *p, __m512i &values) {
        __m512i x;
        values = classes_at(p, x);
        // Bit 7 from either, the rest from the class.
        return _mm512_ternarylogic_epi32(x, values, _mm512_set1_epi8(static_cast<char>(0x80)), 0xEC);
    }

    // Whether no flags are set, and which are.
    KAVRO_WIDE static bool all_zero(__m512i f) { return flagged(f) == 0; }
    KAVRO_WIDE static uint64_t nonzero_bytes(__m512i f) { return flagged(f); }

    // Flags on the bytes from position r (0-64) up.
    KAVRO_WIDE static __m512i bytes_from(size_t r) {
        return _mm512_movm_epi8(~_bzhi_u64(~uint64_t{0}, static_cast<unsigned>(r)));
    }

    // Whether the four blocks at p are all plain digits: a byte that is not
    // has its top bit set, or one of the two top bits of its class. v gets
    // their values.
    KAVRO_WIDE static bool clean_step(const uint8_t *p, __m512i (&v)[4]) {
        __m512i x[4];
        for (size_t b = 0; b < 4; b++) v[b] = classes_at(p + 64 * b, x[b]);
        const __m512i xs = _mm512_ternarylogic_epi32(x[0], x[1], _mm512_or_si512(x[2], x[3]), 0xFE);
        const __m512i vs = _mm512_ternarylogic_epi32(v[0], v[1], _mm512_or_si512(v[2], v[3]), 0xFE);
        return (_mm512_movepi8_mask(xs) | flagged(vs)) == 0;
    }

    // Unbroken digits, four blocks at a time. Stops at the first step with
    // anything else in it. Returns the bytes used. The first step is taken
    // where it starts; the next ones start at the 64-byte boundary in its
    // last block, where a whole number of groups short of one (so that no
    // load crosses a cache line), decoding the digits from there again and
    // writing their bytes again, the same. Text past L2's size is asked for
    // well ahead, within the buffer: memory and not the operations bound the
    // loop there. Text that fits lost by it (measured at 64 KiB).
    KAVRO_WIDE static size_t decode_standard(const uint8_t *in, size_t n, uint8_t *&out) {
        constexpr size_t ahead = 1024;
        const merge_orders order = load_merge_orders();
        __m512i v[4];
        if (n < 256 || !clean_step(in, v)) return 0;
        store_step(v, out, order);
        const size_t lead = (0 - reinterpret_cast<uintptr_t>(in)) % 64;
        size_t i = lead % 4 == 0 && lead != 0 ? 192 + lead : 256;
        out += i / 4 * 3;
        const size_t far = n >= (size_t{1} << 17) ? n : 0;
        for (; i + 256 <= n; i += 256, out += 192) {
            if (i + ahead + 256 <= far)
                for (size_t b = 0; b < 256; b += 64) __builtin_prefetch(in + i + ahead + b, 0, 0);
            if (!clean_step(in + i, v)) break;
            store_step(v, out, order);
        }
        // Where no step followed the first, all of its bytes are written, so
        // all of them count.
        if (i < 256) {
            out += (256 - i) / 4 * 3;
            i = 256;
        }
        return i;
    }
};

}  // namespace

#include "lib/arch/vector/line_runs.h"

namespace {

// Where the first byte that is no standard digit lies among the `limit`
// bytes at p (a multiple of 64), or limit.
KAVRO_WIDE inline size_t first_outside(const uint8_t *p, size_t limit) {
    for (size_t b = 0; b < limit; b += 64) {
        __m512i values;
        uint64_t outside = flagged(avx512_steps::classify_standard(p + b, values));
        if (outside != 0) return b + static_cast<size_t>(_tzcnt_u64(outside));
    }
    return limit;
}

// Lines of p >= 64 digits and one line end of e bytes, decoded as one
// stream of digits, 64 to a block: a block holds at most one line end,
// which is cut out by loading the digits after it e bytes further on.
// A line of 76 thus takes 1.2 blocks, not the two of decoding a line at a
// time, each a load and a few scalar steps dearer than an unbroken block.
// The lines may hold any count of digits, since blocks, not lines, keep the
// phase. Stops where the shape breaks, at a whole block. Returns the bytes
// used.
[[gnu::noinline]] KAVRO_WIDE size_t stream_lines(const uint8_t *in, size_t n, uint8_t *&out) {
    // Only long runs repay learning the shape.
    constexpr size_t scan = 256, least = 1024, step = 4, reach = step * (64 + line_end_most) + 4;
    if (n < least) return 0;
    // The digits before the first line end, the line end, and the line after.
    const size_t first = first_outside(in, scan);
    size_t e = 0;
    while (first < scan && e < line_end_most && base64_class[in[first + e]] == class_skip) e++;
    if (e == 0) return 0;
    const size_t p = first_outside(in + first + e, scan);
    const auto end_mask = static_cast<uint32_t>((uint64_t{1} << 8 * e) - 1);
    uint32_t end, next;
    std::memcpy(&end, in + first, 4);
    std::memcpy(&next, in + first + e + p, 4);
    end &= end_mask;
    if (p < 64 || p == scan || ((next ^ end) & end_mask) != 0) return 0;
    const __m512i pack_order = load_pack_order();
    // s: the bytes used; q: the digits from s to the next line end.
    size_t s = 0, q = first;
    __m512i held = _mm512_setzero_si512();
    bool any = false;
    while (s + reach <= n) {
        __m512i v[step], xs = _mm512_setzero_si512(), vs = xs;
        uint32_t ends = 0;
        size_t t = s, r = q;
        for (size_t b = 0; b < step; b++) {
            // The digits before the line end from t, the rest from e bytes on.
            const __mmask64 before = _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(r < 64 ? r : 64));
            const __m512i x = _mm512_mask_loadu_epi8(_mm512_loadu_si512(in + t + e), before, in + t);
            v[b] = classes_of(x);
            xs = _mm512_or_si512(xs, x);
            vs = _mm512_or_si512(vs, v[b]);
            if (r < 64) [[likely]] {
                uint32_t got;
                std::memcpy(&got, in + t + r, 4);
                ends |= (got ^ end) & end_mask;
                t += 64 + e;
                r += p - 64;
            } else {
                t += 64;
                r -= 64;
            }
        }
        if ((_mm512_movepi8_mask(xs) | flagged(vs)) != 0 || ends != 0) break;
        if (any) avx512_steps::pack(held, out - 48, pack_order);
        for (size_t b = 0; b + 1 < step; b++) avx512_steps::pack(v[b], out + 48 * b, pack_order);
        held = v[step - 1];
        out += 48 * step;
        s = t;
        q = r;
        any = true;
    }
    if (any) avx512_steps::pack_exact(held, out - 48, pack_order);
    return s;
}

// Unbroken text and wrapped text in turn, for as long as either goes on.
// Returns the bytes used. Learning the shape of the lines for the stream
// costs about a line's decoding, too much to try at each stray byte of
// noisy text: the line decoder goes first, a few lines at a time, and the
// stream takes over where those lines were all alike.
KAVRO_WIDE size_t decode_wrapped(const uint8_t *in, size_t n, uint8_t *&out) {
    constexpr size_t lines_first = 512, steady = 256;
    size_t i = 0;
    for (;;) {
        i += avx512_steps::decode_standard(in + i, n - i, out);
        const size_t left = n - i;
        size_t used = decode_lines<avx512_steps>(in + i, left > 2 * lines_first ? lines_first : left, out);
        if (used >= steady) used += stream_lines(in + i + used, n - i - used, out);
        if (used == 0) return i;
        i += used;
    }
}

KAVRO_WIDE size_t decode(const uint8_t *in, size_t n, uint8_t **outp, decode_state *st) {
    uint8_t *out = *outp;
    size_t i = align_phase(in, n, out, *st);
    if (st->phase != 0) {
        *outp = out;
        return i;
    }
    const __m512i special_bit = _mm512_set1_epi8(class_special);
    const __m512i pack_order = load_pack_order();
    const __m512i index = _mm512_loadu_si512(iota.v);
    // Digit values carried from block to block, so that the phase runs on:
    // the last `staged` bytes of the register, kept there to merge with the
    // next block in one two-register permute.
    __m512i carry = _mm512_setzero_si512();
    size_t staged = 0;
    while (i + 64 <= n) {
        if (staged == 0) {
            i += decode_wrapped(in + i, n - i, out);
        }
        if (i + 64 > n) break;
        __m512i x;
        __m512i v = classes_at(in + i, x);
        __mmask64 high = _mm512_movepi8_mask(x);
        __mmask64 special = _mm512_test_epi8_mask(v, special_bit) & ~high;
        __mmask64 take = ~(_mm512_movepi8_mask(v) | high);
        size_t used = 64;
        if (special != 0) {
            used = static_cast<size_t>(_tzcnt_u64(special));
            take = _bzhi_u64(take, static_cast<unsigned>(used));
        }
        if (take == ~__mmask64{0} && staged == 0) {
            avx512_steps::pack_exact(v, out, pack_order);
            out += 48;
        } else {
            __m512i c = _mm512_maskz_compress_epi8(take, v);
            auto k = static_cast<size_t>(_mm_popcnt_u64(take));
            // The carried values, then the new ones.
            __m512i joined = _mm512_permutex2var_epi8(c, _mm512_sub_epi8(index, splat(staged)), carry);
            if (staged + k >= 64) {
                avx512_steps::pack_exact(joined, out, pack_order);
                out += 48;
                carry = _mm512_permutexvar_epi8(_mm512_add_epi8(index, splat(k - 64)), c);
                staged = staged + k - 64;
            } else {
                carry = _mm512_permutexvar_epi8(_mm512_sub_epi8(index, splat(64 - staged - k)), joined);
                staged += k;
            }
        }
        i += used;
        if (special != 0) break;
    }
    alignas(64) uint8_t rest[64];
    _mm512_store_si512(rest, carry);
    for (size_t j = 64 - staged; j < 64; j++) accept_digit(*st, rest[j], out);
    *outp = out;
    return i;
}

bool supported() { return KAVRO_CPU_HAS(); }

}  // namespace

#if defined(KAVRO_INSTRUCTION_MODEL)
// The short paths are the real instructions' alone.
const kernel kernel_avx512 = {"avx512vbmi2", supported, encode, decode, format_lines_ssse3, nullptr, nullptr, nullptr};
#else
const kernel kernel_avx512 = {
    "avx512vbmi2",       supported,          encode, decode, format_lines_ssse3, avx512_encode_short,
    avx512_encode_whole, avx512_decode_chunk};
#endif
