#include "dump.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "write_all.h"

namespace {

constexpr size_t line_bytes = 16;
constexpr size_t char_column = 50;
constexpr size_t line_length = char_column + line_bytes + 1;  // 67

constexpr char hex_digits[] = "0123456789abcdef";

consteval std::array<char, 256> make_shown() {
    std::array<char, 256> t{};
    for (int b = 0; b < 256; b++) t[b] = b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
    return t;
}
constexpr auto shown = make_shown();

// Whole lines are gathered here and handed to write together; it is the
// listing's only state between calls.
constexpr size_t lines_per_write = 4096;
char dump_lines[lines_per_write * line_length];
size_t dump_fill = 0;

#if defined(__SSE2__)
// Spreads four digit pairs (two characters each, in a 64-bit word) to
// "hh hh hh hh " at out.
inline void spread_pairs(uint64_t w, char *out) {
    constexpr uint64_t sp = ' ';
    uint64_t head = (w & 0xFFFF) | sp << 16 | (w >> 16 & 0xFFFF) << 24 | sp << 40 | (w >> 32 & 0xFFFF) << 48;
    auto tail = static_cast<uint32_t>(sp | (w >> 48) << 8 | sp << 24);
    std::memcpy(out, &head, 8);
    std::memcpy(out + 8, &tail, 4);
}

// Sixteen bytes at a time: the digits by arithmetic on nibbles, the
// character column by one compare and blend.
void format_full_line(const uint8_t *p, char *out) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i nibble = _mm_set1_epi8(0x0F), nine = _mm_set1_epi8(9);
    const __m128i zero_char = _mm_set1_epi8('0'), letter_gap = _mm_set1_epi8('a' - '0' - 10);
    __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), nibble), lo = _mm_and_si128(x, nibble);
    hi = _mm_add_epi8(_mm_add_epi8(hi, zero_char), _mm_and_si128(_mm_cmpgt_epi8(hi, nine), letter_gap));
    lo = _mm_add_epi8(_mm_add_epi8(lo, zero_char), _mm_and_si128(_mm_cmpgt_epi8(lo, nine), letter_gap));
    alignas(16) uint64_t pairs[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(pairs), _mm_unpacklo_epi8(hi, lo));
    _mm_store_si128(reinterpret_cast<__m128i *>(pairs + 2), _mm_unpackhi_epi8(hi, lo));
    for (size_t k = 0; k < 4; k++) spread_pairs(pairs[k], out + 12 * k);
    out[48] = ' ';
    out[49] = ' ';
    // Signed compares: bytes from 0x80 up are negative, so below 0x20 too.
    __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x1F)), _mm_cmplt_epi8(x, _mm_set1_epi8(0x7F)));
    __m128i text = _mm_or_si128(_mm_and_si128(printable, x), _mm_andnot_si128(printable, _mm_set1_epi8('.')));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + char_column), text);
    out[line_length - 1] = '\n';
}
#else
void format_full_line(const uint8_t *p, char *out) {
    for (size_t j = 0; j < line_bytes; j++) {
        out[3 * j] = hex_digits[p[j] >> 4];
        out[3 * j + 1] = hex_digits[p[j] & 15];
        out[3 * j + 2] = ' ';
    }
    out[48] = ' ';
    out[49] = ' ';
    for (size_t j = 0; j < line_bytes; j++) out[char_column + j] = shown[p[j]];
    out[line_length - 1] = '\n';
}
#endif

// Formats one line of k bytes (1 to 16) at out and returns its length.
size_t format_line(const uint8_t *p, size_t k, char *out) {
    for (size_t j = 0; j < k; j++) {
        out[3 * j] = hex_digits[p[j] >> 4];
        out[3 * j + 1] = hex_digits[p[j] & 15];
        out[3 * j + 2] = ' ';
    }
    std::memset(out + 3 * k, ' ', char_column - 3 * k);
    for (size_t j = 0; j < k; j++) out[char_column + j] = shown[p[j]];
    out[char_column + k] = '\n';
    return char_column + k + 1;
}

bool flush(int fd) {
    bool ok = write_all(fd, dump_lines, dump_fill);
    dump_fill = 0;
    return ok;
}

}  // namespace

bool dump_feed(dump_stream &d, const uint8_t *data, size_t n) {
    if (d.held > 0) {
        size_t take = line_bytes - d.held < n ? line_bytes - d.held : n;
        std::memcpy(d.partial + d.held, data, take);
        d.held += take;
        data += take;
        n -= take;
        if (d.held < line_bytes) return true;
        if (dump_fill == sizeof dump_lines && !flush(d.fd)) return false;
        format_full_line(d.partial, dump_lines + dump_fill);
        dump_fill += line_length;
        d.held = 0;
    }
    while (n >= line_bytes) {
        if (dump_fill == sizeof dump_lines && !flush(d.fd)) return false;
        size_t room = (sizeof dump_lines - dump_fill) / line_length, lines = n / line_bytes;
        if (lines > room) lines = room;
        for (size_t j = 0; j < lines; j++, data += line_bytes, dump_fill += line_length)
            format_full_line(data, dump_lines + dump_fill);
        n -= lines * line_bytes;
    }
    std::memcpy(d.partial, data, n);
    d.held = n;
    return true;
}

bool dump_finish(dump_stream &d) {
    if (d.held > 0) {
        if (sizeof dump_lines - dump_fill < line_length && !flush(d.fd)) return false;
        dump_fill += format_line(d.partial, d.held, dump_lines + dump_fill);
        d.held = 0;
    }
    return flush(d.fd);
}

bool show_dump(const uint8_t *data, int64_t len, int fd) {
    dump_stream d{fd, {}, 0};
    return dump_feed(d, data, static_cast<size_t>(len > 0 ? len : 0)) && dump_finish(d);
}
