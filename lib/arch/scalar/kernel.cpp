// The portable kernel: the fallback on every CPU and the reference that the
// vector kernels are tested against.
#include "lib/kernel_table.h"

#include <array>
#include <bit>
#include <cstring>

#include "lib/decode_step.h"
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

// Stores the top `bytes` bytes of w, most significant first.
inline void store_be64(uint8_t *out, uint64_t w, size_t bytes) {
    if constexpr (std::endian::native == std::endian::little) w = byteswap64(w);
    std::memcpy(out, &w, bytes);
}

inline void put_pair(char *out, uint64_t group) { std::memcpy(out, base64_pair + 2 * (group & 0xFFF), 2); }

// Six bytes of one 8-byte load, as four 12-bit groups. Each pair goes
// straight to memory: building a word of them costs more work than stores.
inline void encode6(const uint8_t *in, char *out) {
    uint64_t a = load_be64(in);
    put_pair(out, a >> 52);
    put_pair(out + 2, a >> 40);
    put_pair(out + 4, a >> 28);
    put_pair(out + 6, a >> 16);
}

}  // namespace

size_t scalar_encode(const uint8_t *in, size_t n, char *out) {
    size_t i = 0;
    for (; i + 26 <= n; i += 24, out += 32) {
        encode6(in + i, out);
        encode6(in + i + 6, out + 8);
        encode6(in + i + 12, out + 16);
        encode6(in + i + 18, out + 24);
    }
    for (; i + 8 <= n; i += 6, out += 8) encode6(in + i, out);
    for (; i + 3 <= n; i += 3, out += 4) {
        uint64_t w = uint64_t{in[i]} << 16 | uint64_t{in[i + 1]} << 8 | in[i + 2];
        put_pair(out, w >> 12);
        put_pair(out + 2, w);
    }
    return i;
}

namespace {

// Digit values pre-shifted to their place in a 24-bit group; anything that is
// not a plain digit sets the top bit, so one test covers four characters.
constexpr uint32_t not_digit = 0x80000000u;

constexpr std::array<uint32_t, 256> make_shifted(int shift) {
    std::array<uint32_t, 256> t{};
    for (int c = 0; c < 256; c++) {
        uint8_t v = base64_class[c];
        t[c] = v < 64 ? uint32_t{v} << shift : not_digit;
    }
    return t;
}

constexpr std::array<uint32_t, 256> shifted[4] = {make_shifted(18), make_shifted(12), make_shifted(6), make_shifted(0)};

inline uint32_t quad(const uint8_t *p) {
    return shifted[0][p[0]] | shifted[1][p[1]] | shifted[2][p[2]] | shifted[3][p[3]];
}

}  // namespace

size_t scalar_decode(const uint8_t *in, size_t n, uint8_t **outp, decode_state *stp) {
    // The state in registers: stores through out may alias it otherwise.
    decode_state st = *stp;
    uint8_t *out = *outp;
    size_t i = 0;
    while (i < n) {
        if (st.phase == 0) {
            // Unbroken runs: sixteen characters to twelve bytes, one test.
            for (; i + 16 <= n; i += 16, out += 12) {
                uint32_t a = quad(in + i), b = quad(in + i + 4), c = quad(in + i + 8), d = quad(in + i + 12);
                if ((a | b | c | d) & not_digit) {
                    // The groups before the one that failed are done already.
                    const uint32_t g[3] = {a, b, c};
                    for (size_t k = 0; k < 3 && (g[k] & not_digit) == 0; k++, i += 4, out += 3)
                        store_be64(out, uint64_t{g[k]} << 40, 3);
                    break;
                }
                store_be64(out, uint64_t{a} << 40 | uint64_t{b} << 16 | c >> 8, 8);
                store_be64(out + 8, uint64_t{c} << 56 | uint64_t{d} << 32, 4);
            }
            for (; i + 4 <= n; i += 4, out += 3) {
                uint32_t q = quad(in + i);
                if (q & not_digit) break;
                store_be64(out, uint64_t{q} << 40, 3);
            }
            // The padded group that ends most texts ("xx==" or "xxx="), in
            // straight code: the end mark is left to the caller.
            if (i + 4 <= n) {
                unsigned three = in[i + 2] != '=';
                uint32_t t = shifted[0][in[i]] | shifted[1][in[i + 1]] | (three != 0 ? shifted[2][in[i + 2]] : 0);
                if (in[i + 2 + three] == '=' && (t & not_digit) == 0) {
                    out[0] = static_cast<uint8_t>(t >> 16);
                    out[three] = static_cast<uint8_t>(t >> (16 - 8 * three));  // out[0] again for two digits
                    out += 1 + three;
                    st.phase = 2 + three;
                    st.last = t >> (12 - 6 * three) & 63;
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

const kernel kernel_scalar = {"scalar", always, scalar_encode, scalar_decode, format_lines_baseline};
