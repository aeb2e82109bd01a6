// The portable kernel: the fallback on every CPU and the reference that the
// vector kernels are tested against.
#include "lib/kernels.h"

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

inline void store_le64(void *out, uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &w, 8);
    } else {
        for (int k = 0; k < 8; k++) static_cast<uint8_t *>(out)[k] = static_cast<uint8_t>(w >> (8 * k));
    }
}

// The low six bytes of w, low byte first.
inline void store_le48(uint8_t *out, uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &w, 6);
    } else {
        for (int k = 0; k < 6; k++) out[k] = static_cast<uint8_t>(w >> (8 * k));
    }
}

inline uint64_t pair(uint64_t group) {
    const char *p = base64_pair + 2 * (group & 0xFFF);
    return uint64_t{static_cast<uint8_t>(p[0])} | uint64_t{static_cast<uint8_t>(p[1])} << 8;
}

inline void put_pair(char *out, uint64_t group) { std::memcpy(out, base64_pair + 2 * (group & 0xFFF), 2); }

size_t encode(const uint8_t *in, size_t n, char *out) {
    size_t i = 0;
    // Six bytes from each 8-byte load: four 12-bit groups, two loads a step.
    for (; i + 14 <= n; i += 12, out += 16) {
        uint64_t a = load_be64(in + i), b = load_be64(in + i + 6);
        store_le64(out, pair(a >> 52) | pair(a >> 40) << 16 | pair(a >> 28) << 32 | pair(a >> 16) << 48);
        store_le64(out + 8, pair(b >> 52) | pair(b >> 40) << 16 | pair(b >> 28) << 32 | pair(b >> 16) << 48);
    }
    for (; i + 3 <= n; i += 3, out += 4) {
        uint64_t w = uint64_t{in[i]} << 16 | uint64_t{in[i + 1]} << 8 | in[i + 2];
        put_pair(out, w >> 12);
        put_pair(out + 2, w);
    }
    return i;
}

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

size_t decode(const uint8_t *in, size_t n, uint8_t **outp, decode_state *st) {
    uint8_t *out = *outp;
    size_t i = 0;
    while (i < n) {
        if (st->phase == 0) {
            // Unbroken runs: eight characters to six bytes. Each group is
            // stored as eight bytes with the next one, which writes over the
            // two past it, or as six once the run ends.
            uint64_t held = 0;
            const size_t from = i;
            while (i + 8 <= n) {
                uint32_t a = quad(in + i), b = quad(in + i + 4);
                if ((a | b) & not_digit) break;
                if (i != from) store_le64(out - 6, held);
                held = byteswap64(uint64_t{a} << 40 | uint64_t{b} << 16);
                out += 6;
                i += 8;
            }
            if (i != from) store_le48(out - 6, held);
        }
        if (i >= n) break;
        uint8_t c = base64_class[in[i]];
        if (c == class_special) break;
        i++;
        if (c != class_skip) accept_digit(*st, c, out);
    }
    *outp = out;
    return i;
}

bool always() { return true; }

}  // namespace

const kernel kernel_scalar = {"scalar", always, encode, decode, format_lines_baseline};
