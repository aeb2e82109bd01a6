// The portable kernel: the fallback on every CPU and the reference that the
// vector kernels are tested against.
#include "lib/kernel_table.h"

#include <array>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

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

// The decoder's word: eight characters to six bytes where registers hold 64
// bits, four to three elsewhere.
using word = std::conditional_t<(sizeof(void *) >= 8), uint64_t, uint32_t>;
constexpr unsigned word_chars = sizeof(word) == 8 ? 8 : 4;
constexpr unsigned word_bytes = word_chars / 4 * 3;

// Byte value b at memory offset k of a word, and back: the tables are built
// for the machine's byte order, so that a word is stored as it is.
constexpr word at(unsigned b, unsigned k) {
    return word{b} << (8 * (std::endian::native == std::endian::little ? k : sizeof(word) - 1 - k));
}
constexpr uint8_t byte_of(word w, unsigned k) {
    return static_cast<uint8_t>(w >> (8 * (std::endian::native == std::endian::little ? k : sizeof(word) - 1 - k)));
}

// A word's bytes moved by k places toward higher or lower addresses.
constexpr word later(word w, unsigned k) {
    return std::endian::native == std::endian::little ? w << (8 * k) : w >> (8 * k);
}
constexpr word earlier(word w, unsigned k) {
    return std::endian::native == std::endian::little ? w >> (8 * k) : w << (8 * k);
}

// Per character position in a word: the bits of each digit already in their
// place in the output bytes, or, for a byte that is not a plain digit, a flag
// in the spare byte of its group of four, so that one test covers the word
// and the flag tells which group failed.
constexpr word flag(unsigned group) { return at(0x80, word_bytes + group); }
constexpr word flags = word_chars == 8 ? flag(0) | flag(1) : flag(0);

constexpr std::array<word, 256> make_placed(unsigned pos) {
    std::array<word, 256> t{};
    const unsigned group = pos / 4, shift = 18 - 6 * (pos % 4);
    for (unsigned c = 0; c < 256; c++) {
        const unsigned v = base64_class[c];
        if (v >= 64) {
            t[c] = flag(group);
            continue;
        }
        const uint32_t bits = uint32_t{v} << shift;
        for (unsigned k = 0; k < 3; k++) t[c] |= at(bits >> (16 - 8 * k) & 0xFF, 3 * group + k);
    }
    return t;
}

template <size_t... pos>
constexpr std::array<std::array<word, 256>, sizeof...(pos)> make_all_placed(std::index_sequence<pos...>) {
    return {make_placed(pos)...};
}

constexpr auto placed = make_all_placed(std::make_index_sequence<word_chars>{});

template <size_t... pos>
inline word lookup(const uint8_t *p, std::index_sequence<pos...>) {
    return (placed[pos][p[pos]] | ...);
}

inline word lookup(const uint8_t *p) { return lookup(p, std::make_index_sequence<word_chars>{}); }

// The same from one load, the characters taken apart in registers: loads
// are the bottleneck of the loop, and shifts have ports to spare.
template <size_t... pos>
inline word lookup_split(word x, std::index_sequence<pos...>) {
    return (placed[pos][byte_of(x, pos)] | ...);
}

inline word lookup_split(const uint8_t *p) {
    word x;
    std::memcpy(&x, p, sizeof x);
    return lookup_split(x, std::make_index_sequence<word_chars>{});
}

inline void store_word(uint8_t *out, word w) { std::memcpy(out, &w, sizeof w); }

// The first groups of four of w that passed the test, and their bytes.
inline unsigned good_groups(word w) {
    if constexpr (word_chars == 8)
        if ((w & flag(0)) == 0) return 1;
    return 0;
}

}  // namespace

size_t scalar_decode(const uint8_t *in, size_t n, uint8_t **outp, decode_state *stp) {
    // The state in registers: stores through out may alias it otherwise.
    decode_state st = *stp;
    uint8_t *out = *outp;
    size_t i = 0;
    while (i < n) {
        if (st.phase == 0) {
            // Unbroken runs: four words a step, one test, and three whole
            // words stored, each filling the spare bytes of the one before.
            constexpr size_t step = 4 * word_chars;
            for (; i + step <= n; i += step, out += 4 * word_bytes) {
                const word w0 = lookup_split(in + i), w1 = lookup(in + i + word_chars), w2 = lookup_split(in + i + 2 * word_chars),
                           w3 = lookup(in + i + 3 * word_chars);
                if (((w0 | w1) | (w2 | w3)) & flags) {
                    // The words before the one that failed are done already,
                    // and so are its groups before the bad one.
                    word w = w0;
                    for (const word next : {w1, w2, w3}) {
                        if (w & flags) break;
                        std::memcpy(out, &w, word_bytes);
                        out += word_bytes;
                        i += word_chars;
                        w = next;
                    }
                    const unsigned g = good_groups(w);
                    std::memcpy(out, &w, 3 * g);
                    out += 3 * g;
                    i += 4 * g;
                    goto slow;
                }
                store_word(out, w0);
                store_word(out + word_bytes, w1);
                store_word(out + 2 * word_bytes, w2);
                store_word(out + 4 * word_bytes - sizeof(word), earlier(w2, 2 * word_bytes - sizeof(word)) | later(w3, sizeof(word) - word_bytes));
            }
            for (; i + word_chars <= n; i += word_chars, out += word_bytes) {
                const word w = lookup(in + i);
                if (w & flags) {
                    const unsigned g = good_groups(w);
                    std::memcpy(out, &w, 3 * g);
                    out += 3 * g;
                    i += 4 * g;
                    goto slow;
                }
                std::memcpy(out, &w, word_bytes);
            }
            if constexpr (word_chars == 8) {
                if (i + 4 <= n) {
                    const word q = placed[0][in[i]] | placed[1][in[i + 1]] | placed[2][in[i + 2]] | placed[3][in[i + 3]];
                    if ((q & flag(0)) == 0) {
                        std::memcpy(out, &q, 3);
                        out += 3;
                        i += 4;
                    }
                }
            }
            // The padded group that ends most texts ("xx==" or "xxx="), in
            // straight code: the end mark is left to the caller.
            if (i + 4 <= n) {
                const unsigned three = in[i + 2] != '=';
                const word t = placed[0][in[i]] | placed[1][in[i + 1]] | (three != 0 ? placed[2][in[i + 2]] : 0);
                if (in[i + 2 + three] == '=' && (t & flag(0)) == 0) {
                    out[0] = byte_of(t, 0);
                    out[three] = byte_of(t, three);  // out[0] again for two digits
                    out += 1 + three;
                    st.phase = 2 + three;
                    st.last = base64_class[in[i + 1 + three]];
                    i += 2 + three;
                    break;
                }
            }
        }
    slow:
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
