// SPDX-License-Identifier: MIT
// Short inputs with AVX-512 VBMI: whole strings in masked blocks, so that a
// string below one block costs one load, a few permutes and one store, with
// no scalar tail. These are the AVX-512 kernel's short paths (struct kernel);
// what a short piece's plain digits leave goes to the general path, this
// file's copy of the drivers' own.
// GCC 12 warns inside its own headers about the deliberately undefined
// registers that some intrinsics start from.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <cstring>

#include "lib/decode_general.h"
#include "lib/encode_general.h"
#include "lib/kernel.h"
#include "lib/tables.h"

#include "lib/arch/avx512/features.h"
#include "lib/arch/avx512/short.h"

namespace {

// Byte indexes for the two permutes: the source bytes of each 4-character
// lane in the order that vpmultishiftqb reads them (3k+1, 3k, 3k+2, 3k+1),
// and the decoder's 3 bytes of each 32-bit lane, high byte first.
struct permutes {
    uint8_t gather[64];
    uint8_t pack[64];
};

consteval permutes make_permutes() {
    permutes p{};
    constexpr int order[4] = {1, 0, 2, 1};
    for (int j = 0; j < 64; j++) {
        p.gather[j] = static_cast<uint8_t>(j / 4 * 3 + order[j % 4]);
        p.pack[j] = static_cast<uint8_t>(j < 48 ? j / 3 * 4 + 2 - j % 3 : 0);
    }
    return p;
}

constexpr permutes short_permutes = make_permutes();

static_assert(short_max < 256, "first() takes counts below 256");

// For a fresh piece of n bytes, the count of bytes held and the shift that
// leaves them in the low bytes of its last two; for a last block of r bytes
// (0 to 48), the masks of its bytes, of its characters with and without
// the padding, and of the characters that hold its bits. Loaded, they take
// fewer instructions than the arithmetic.
struct piece_shape {
    uint8_t held[short_max + 1], shift[short_max + 1];
    uint64_t bytes[49], chars[49], padded[49], bits[49];
};

consteval uint64_t low_bits(size_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

consteval piece_shape make_piece_shapes() {
    piece_shape p{};
    for (size_t n = 0; n <= short_max; n++) {
        p.held[n] = static_cast<uint8_t>(n % 3);
        p.shift[n] = static_cast<uint8_t>(16 - 8 * (n % 3));
    }
    for (size_t r = 0; r <= 48; r++) {
        p.bytes[r] = low_bits(r);
        p.chars[r] = low_bits(r / 3 * 4);
        p.padded[r] = low_bits((r + 2) / 3 * 4);
        p.bits[r] = low_bits((4 * r + 2) / 3);
    }
    return p;
}

constexpr piece_shape piece_shapes = make_piece_shapes();

// Both counts come back in registers: a state stored in pieces by the
// callee and read whole by the caller would stall the load.
struct short_decoded {
    size_t used, written;
};

// The first `count` bytes of a block, all 64 from 64 to 255: bzhi clears
// nothing for an index past the word, which saves a branch.
KAVRO_WIDE inline __mmask64 first(size_t count) { return _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(count)); }

// The 64 characters of the 48 bytes in the low part of v.
KAVRO_WIDE inline __m512i encode_block(__m512i v, __m512i gather, __m512i alphabet) {
    const __m512i shifts = _mm512_set1_epi64(0x3036242a1016040a);  // 10, 4, 22, 16 in each lane
    v = _mm512_multishift_epi64_epi8(shifts, _mm512_permutexvar_epi8(gather, v));
    return _mm512_permutexvar_epi8(v, alphabet);
}

// The digit values of the bytes x of a block, `live` of them real, zeroed
// from the first that is not a plain digit; returns how many come before it.
KAVRO_WIDE inline size_t block_digits(__m512i x, __mmask64 live, __m512i &v) {
    v = _mm512_permutex2var_epi8(_mm512_loadu_si512(base64_class), x, _mm512_loadu_si512(base64_class + 64));
    // A byte above 0x7F by its own top bit, anything else by its class: the
    // two top bits of (x & 0x80) | v, in one test.
    const __m512i top = _mm512_set1_epi8(static_cast<char>(0x80));
    const __mmask64 odd = _mm512_mask_test_epi8_mask(live, _mm512_ternarylogic_epi32(x, v, top, 0xEC),
                                                     _mm512_set1_epi8(static_cast<char>(0xC0)));
    const size_t took = _tzcnt_u64(odd | ~live);  // 64 for a whole block of digits
    v = _mm512_maskz_mov_epi8(first(took), v);
    return took;
}

// Stores the bytes of the first `took` digit values of v, and returns their count.
KAVRO_WIDE inline size_t store_bytes(__m512i v, size_t took, uint8_t *out) {
    v = _mm512_maddubs_epi16(v, _mm512_set1_epi32(0x01400140));
    v = _mm512_madd_epi16(v, _mm512_set1_epi32(0x00011000));
    const size_t bytes = took / 4 * 3 + took % 4 * 3 / 4;
    _mm512_mask_storeu_epi8(out, first(bytes), _mm512_permutexvar_epi8(_mm512_loadu_si512(short_permutes.pack), v));
    return bytes;
}

// Plain digits from phase 0, up to the first byte of any other kind. Past
// one block, two blocks a step, the second with no bytes where the text is
// shorter: the second load does not wait for the first block's test.
KAVRO_WIDE inline short_decoded short_decode(const uint8_t *in, size_t n, uint8_t *out) {
    short_decoded r{0, 0};
    if (n <= 64) {
        const __mmask64 live = first(n);
        __m512i v;
        r.used = block_digits(_mm512_maskz_loadu_epi8(live, in), live, v);
        r.written = store_bytes(v, r.used, out);
        return r;
    }
    size_t took = 0;
    do {
        const size_t left = n - r.used;
        const __mmask64 live_a = first(left), live_b = first(left - 64) & (0 - uint64_t{left > 64});
        const __m512i xa = _mm512_maskz_loadu_epi8(live_a, in + r.used);
        const __m512i xb = _mm512_maskz_loadu_epi8(live_b, in + r.used + 64);
        __m512i va, vb;
        const size_t took_a = block_digits(xa, live_a, va);
        const size_t took_b = block_digits(xb, live_b, vb) & (0 - size_t{took_a == 64});
        const size_t bytes = store_bytes(va, took_a, out + r.written);
        r.written += bytes + store_bytes(vb, took_b, out + r.written + bytes);
        took = took_a + took_b;
        r.used += took;
    } while (took == 128 && r.used < n);
    return r;
}

// Whole groups of in[0, n), or with `pad` all of it, the last group padded;
// returns the characters written. Whole blocks are taken while more than 48
// bytes are left.
template <bool pad>
KAVRO_WIDE inline size_t short_encode(const uint8_t *in, size_t n, char *out) {
    const __m512i gather = _mm512_loadu_si512(short_permutes.gather);
    const __m512i alphabet = _mm512_loadu_si512(base64_alphabet);
    size_t i = 0;
    char *o = out;
    for (; n - i > 48; i += 48, o += 64)
        _mm512_storeu_si512(o, encode_block(_mm512_maskz_loadu_epi8(first(48), in + i), gather, alphabet));
    // The last block, 0 to 48 bytes; where padded, the characters past
    // those that hold its bits are "=".
    const size_t r = n - i;
    const __mmask64 chars = pad ? piece_shapes.padded[r] : piece_shapes.chars[r];
    __m512i text = encode_block(_mm512_maskz_loadu_epi8(piece_shapes.bytes[r], in + i), gather, alphabet);
    if (pad) text = _mm512_mask_blend_epi8(piece_shapes.bits[r], _mm512_set1_epi8('='), text);
    _mm512_mask_storeu_epi8(o, chars, text);
    return static_cast<size_t>(o - out) + static_cast<size_t>(_mm_popcnt_u64(chars));
}

}  // namespace

KAVRO_WIDE size_t avx512_encode_short(kavro_encoder *e, const uint8_t *in, size_t n, char *out) {
    if (n - 2 >= short_max - 1 || e->count != 0) return encode_chunk_general(kernel_avx512, e, in, n, out);
    // The last 0 to 2 bytes, from one load of the last two: n >= 2.
    uint16_t last_two;
    std::memcpy(&last_two, in + n - 2, 2);
    const auto held = static_cast<uint16_t>(last_two >> piece_shapes.shift[n]);
    std::memcpy(e->held, &held, 2);
    e->count = piece_shapes.held[n];
    if (n > 48) return short_encode<false>(in, n, out);
    // One block, in straight code.
    const __m512i text = encode_block(_mm512_maskz_loadu_epi8(piece_shapes.bytes[n], in),
                                      _mm512_loadu_si512(short_permutes.gather), _mm512_loadu_si512(base64_alphabet));
    _mm512_mask_storeu_epi8(out, piece_shapes.chars[n], text);
    return static_cast<size_t>(_mm_popcnt_u64(piece_shapes.chars[n]));
}

KAVRO_WIDE size_t avx512_encode_whole(const uint8_t *in, size_t n, char *out) { return short_encode<true>(in, n, out); }

KAVRO_WIDE size_t avx512_decode_chunk(kavro_decoder *d, const uint8_t *in, size_t n, uint8_t *out) {
    if (n - 1 >= short_max || (d->phase | d->carried | d->ended) != 0)
        return decode_chunk_from(kernel_avx512, d, in, n, out, out);
    const short_decoded r = short_decode(in, n, out);
    // Where nothing was taken the phase stays 0, and at phase 0 the last
    // digit is never read: any digit value does. The index is arithmetic,
    // not a select, which compilers make a jump.
    const unsigned last = base64_class[in[r.used - (r.used != 0)]] & 63;
    if (settle_short(d, in, n, r.used, static_cast<unsigned>(r.used % 4), last))
        return decode_chunk_from(kernel_avx512, d, in + r.used, n - r.used, out + r.written, out);
    return r.written;
}
