// SPDX-License-Identifier: MIT
// The portable kernel: the fallback on every CPU and the reference that the
// vector kernels are tested against.
#include "lib/kernel_table.h"

#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "lib/arch/scalar/encode_pairs.h"
#include "lib/decode_step.h"
#include "lib/tables.h"

namespace {

// Stores the top `bytes` bytes of w, most significant first.
inline void store_be64(uint8_t *out, uint64_t w, size_t bytes) {
    if constexpr (std::endian::native == std::endian::little) w = byteswap64(w);
    std::memcpy(out, &w, bytes);
}

}  // namespace

size_t scalar_encode(const uint8_t *in, size_t n, char *out) {
    size_t i = 0;
    // A pointer against a fixed end: fewer operations a step than an index.
    if (n >= 48) {
        const uint8_t *p = in, *const stop = in + (n - 48);
        for (; p <= stop; p += 48, out += 64) {
            encode12(p, out);
            encode12(p + 12, out + 16);
            encode12(p + 24, out + 32);
            encode12(p + 36, out + 48);
        }
        i = static_cast<size_t>(p - in);
    }
    for (; i + 12 <= n; i += 12, out += 16) encode12(in + i, out);
    for (; i + 3 <= n; i += 3, out += 4) {
        uint64_t w = uint64_t{in[i]} << 16 | uint64_t{in[i + 1]} << 8 | in[i + 2];
        put_pair(out, w >> 12);
        put_pair(out + 2, w);
    }
    return i;
}

namespace {

// The decoder's word: eight characters to six bytes where registers hold 64
// bits, four to three elsewhere; its value is the output in numeric order,
// in the low bits.
using word = std::conditional_t<(sizeof(void *) >= 8), uint64_t, uint32_t>;
constexpr size_t word_chars = sizeof(word) == 8 ? 8 : 4;
constexpr size_t word_bytes = word_chars / 4 * 3;
constexpr unsigned value_bits = 8 * word_bytes, spare_bits = 8 * sizeof(word) - value_bits;

// The 12 bits of every two characters, indexed by both at once as they lie
// in memory, or -1 where either is not a plain digit: sign-extended and
// shifted into a word, -1 keeps the top bit set, so one test covers the
// word. One lookup per two characters, where tables per character take two.
// Row by row, with the first character's part of each entry worked out once
// a row: GCC evaluates a constant expression step by step, and this table
// is most of what its compile takes.
consteval plain_array<int16_t, 65536> make_pairs() {
    plain_array<int16_t, 65536> t{};
    constexpr bool little = std::endian::native == std::endian::little;
    for (unsigned first = 0; first < 256; first++) {
        const unsigned a = base64_class[first];
        for (unsigned second = 0; second < 256; second++) {
            const unsigned b = base64_class[second];
            t.v[little ? second << 8 | first : first << 8 | second] =
                a < 64 && b < 64 ? static_cast<int16_t>(a << 6 | b) : int16_t{-1};
        }
    }
    return t;
}

constexpr auto pair_value = make_pairs();

inline int pair(const uint8_t *p) {
    uint16_t x;
    std::memcpy(&x, p, 2);
    return pair_value.v[x];
}

inline word pair_at(const uint8_t *p, unsigned shift) {
    return static_cast<word>(static_cast<std::make_signed_t<word>>(pair(p))) << shift;
}

template <size_t... k>
inline word lookup(const uint8_t *p, std::index_sequence<k...>) {
    return (pair_at(p + 2 * k, value_bits - 12 * (k + 1)) | ...);
}

inline word lookup(const uint8_t *p) { return lookup(p, std::make_index_sequence<word_chars / 2>{}); }

constexpr word failed = word{1} << (8 * sizeof(word) - 1);

// Stores the top `bytes` bytes of w, most significant first.
inline void store_be(uint8_t *out, word w, size_t bytes) {
    if constexpr (sizeof(word) == 8)
        store_be64(out, w, bytes);
    else
        store_be64(out, uint64_t{w} << 32, bytes);
}

// The low `bytes` bytes of v, most significant first, one at a time: the
// compiler merges them into the widest stores it has, where a partial
// byte-swapped word would be taken apart in shifts and masks.
template <size_t bytes>
inline void store_low(uint8_t *out, word v) {
    for (size_t k = 0; k < bytes; k++) out[k] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - k)));
}

// The group of four at p to three bytes, or false where it fails the test.
inline bool group(const uint8_t *p, uint8_t *out) {
    const word q = pair_at(p, 12) | pair_at(p + 2, 0);
    if (q & failed) return false;
    store_low<3>(out, q);
    return true;
}

}  // namespace

size_t scalar_decode(const uint8_t *in, size_t n, uint8_t **outp, decode_state *stp) {
    // The state in registers: stores through out may alias it otherwise.
    decode_state st = *stp;
    uint8_t *out = *outp;
    size_t i = 0;
    while (i < n) {
        if (st.phase == 0) {
            // Unbroken runs: four words a step, one test, and the bytes of
            // four words in three whole stores.
            constexpr size_t step = 4 * word_chars;
            if (n - i >= step) {
                // A pointer against a fixed end: fewer operations a step than an index.
                const uint8_t *p = in + i, *const stop = in + (n - step);
                for (; p <= stop; p += step, out += 4 * word_bytes) {
                    const word w0 = lookup(p), w1 = lookup(p + word_chars), w2 = lookup(p + 2 * word_chars),
                               w3 = lookup(p + 3 * word_chars);
                    if (((w0 | w1) | (w2 | w3)) & failed) {
                        // The words before the one that failed are done already.
                        for (const word w : {w0, w1, w2}) {
                            if (w & failed) break;
                            store_low<word_bytes>(out, w);
                            out += word_bytes;
                            p += word_chars;
                        }
                        break;
                    }
                    store_be(out, w0 << spare_bits | w1 >> (value_bits - spare_bits), sizeof(word));
                    store_be(out + sizeof(word), w1 << 2 * spare_bits | w2 >> (value_bits - 2 * spare_bits),
                             sizeof(word));
                    store_be(out + 2 * sizeof(word), w2 << 3 * spare_bits | w3, sizeof(word));
                }
                i = static_cast<size_t>(p - in);
            }
            // What is left, or the groups before the one that failed.
            for (; i + 4 <= n && group(in + i, out); i += 4) out += 3;
            // The padded group that ends most texts ("xx==" or "xxx="), in
            // straight code: the end mark is left to the caller.
            if (i + 4 <= n) {
                const unsigned three = in[i + 2] != '=';
                const int first = pair(in + i);
                const unsigned third = three != 0 ? base64_class[in[i + 2]] : 0;
                if (in[i + 2 + three] == '=' && first >= 0 && third < 64) {
                    const unsigned t = static_cast<unsigned>(first) << 6 | third;
                    out[0] = static_cast<uint8_t>(t >> 10);
                    out[three] = static_cast<uint8_t>(t >> (10 - 8 * three));  // out[0] again for two digits
                    out += 1 + three;
                    st.phase = 2 + three;
                    st.last = three != 0 ? third : static_cast<unsigned>(first) & 63;
                    i += 2 + three;
                    break;
                }
            }
        }
        // A group that failed the test, or the last few characters: one at a
        // time, with every rule, until the phase is 0 again.
        if (i >= n) break;
        uint8_t c = base64_class[in[i]];
        if (c == class_special) break;
        i++;
        if (c != class_skip)
            accept_digit(st, c, out);
        else  // the rest of a line end, so that the fast loops start on a digit
            while (i < n && base64_class[in[i]] == class_skip) i++;
    }
    *stp = st;
    *outp = out;
    return i;
}

namespace {

bool always() { return true; }

}  // namespace

const kernel kernel_scalar = {"scalar", always,  scalar_encode, scalar_decode, format_lines_baseline,
                              nullptr,  nullptr, nullptr};
