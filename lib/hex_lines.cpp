// SPDX-License-Identifier: MIT
// The hex listing's portable line formatters: a table lookup per byte.
#include "lib/hex_lines.h"

#include <cstring>

#include "lib/tables.h"

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Bytes outside 0x20 to 0x7E become '.', so a newline or NUL in the data cannot break up the
// listing's line.
consteval plain_array<char, 256> make_shown() {
    plain_array<char, 256> t{};
    for (int b = 0; b < 256; b++) t.v[b] = b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
    return t;
}
constexpr plain_array<char, 256> shown = make_shown();

}  // namespace

size_t format_line(const uint8_t *p, size_t k, char *out) {
    for (size_t j = 0; j < k; j++) {
        out[3 * j] = hex_digits[p[j] >> 4];
        out[3 * j + 1] = hex_digits[p[j] & 15];
        out[3 * j + 2] = ' ';
    }
    // Pads from the last hex column to the character column: 2 spaces for k = 16, 41 for k = 3. A
    // k above 16 would wrap this unsigned length.
    std::memset(out + 3 * k, ' ', dump_char_column - 3 * k);
    for (size_t j = 0; j < k; j++) out[dump_char_column + j] = shown.v[p[j]];
    out[dump_char_column + k] = '\n';
    // The newline counts: 67 for a full line, 54 for k = 3.
    return dump_char_column + k + 1;
}

// Whole lines, one at a time.
void format_lines_baseline(const uint8_t *p, size_t lines, char *out) {
    for (size_t line = 0; line < lines; line++, p += dump_line_bytes, out += dump_line_length)
        format_line(p, dump_line_bytes, out);
}
