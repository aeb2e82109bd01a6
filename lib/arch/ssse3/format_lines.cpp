// SPDX-License-Identifier: MIT
// The hex listing's line formatter for SSSE3: byte shuffles look up the hex
// digits and spread them to their columns, three registers for the 48
// columns of a line.
#include <tmmintrin.h>

#include "lib/hex_lines.h"

#define KAVRO_FEATURES(FIRST, NEXT) FIRST(ssse3)
#include "lib/arch/target.h"

namespace {

// For column q of the hex area: byte j = q / 3; its high digit, its low
// digit, then a space. The digits of bytes 0-7 are interleaved in one
// register and those of bytes 8-15 in another.
struct spread {
    int8_t from_low[3][16], from_high[3][16], spaces[3][16];
};

consteval spread make_spread() {
    spread s{};
    for (int q = 0; q < 48; q++) {
        int j = q / 3, col = q % 3, r = q / 16, t = q % 16;
        s.from_low[r][t] = col != 2 && j < 8 ? static_cast<int8_t>(2 * j + col) : int8_t{-128};
        s.from_high[r][t] = col != 2 && j >= 8 ? static_cast<int8_t>(2 * (j - 8) + col) : int8_t{-128};
        s.spaces[r][t] = col == 2 ? int8_t{' '} : int8_t{0};
    }
    return s;
}
constexpr spread columns = make_spread();

KAVRO_WIDE inline __m128i load(const int8_t *a) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(a)); }

}  // namespace

KAVRO_WIDE void format_lines_ssse3(const uint8_t *p, size_t lines, char *out) {
    const __m128i digits =
        _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f');
    const __m128i nibble = _mm_set1_epi8(0x0F);
    __m128i low[3], high[3], spaces[3];
    for (int r = 0; r < 3; r++) {
        low[r] = load(columns.from_low[r]);
        high[r] = load(columns.from_high[r]);
        spaces[r] = load(columns.spaces[r]);
    }
    for (size_t line = 0; line < lines; line++, p += dump_line_bytes, out += dump_line_length) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i hi = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(x, 4), nibble));
        __m128i lo = _mm_shuffle_epi8(digits, _mm_and_si128(x, nibble));
        __m128i first = _mm_unpacklo_epi8(hi, lo), second = _mm_unpackhi_epi8(hi, lo);
        for (size_t r = 0; r < 3; r++) {
            __m128i v = _mm_or_si128(_mm_shuffle_epi8(first, low[r]), _mm_shuffle_epi8(second, high[r]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * r), _mm_or_si128(v, spaces[r]));
        }
        // Signed compares: bytes from 0x80 up are negative, so below 0x20 too.
        __m128i printable =
            _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x1F)), _mm_cmplt_epi8(x, _mm_set1_epi8(0x7F)));
        __m128i text = _mm_or_si128(_mm_and_si128(printable, x), _mm_andnot_si128(printable, _mm_set1_epi8('.')));
        out[48] = ' ';
        out[49] = ' ';
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + dump_char_column), text);
        out[dump_line_length - 1] = '\n';
    }
}
