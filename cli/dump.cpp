#include "dump.h"

#include <array>
#include <cstring>

#include "write_all.h"

namespace {

constexpr size_t line_bytes = 16;
constexpr size_t char_column = 50;
constexpr size_t line_length = char_column + line_bytes + 1;  // 67

// Each byte's two hex digits and a space, padded to four so that a line's
// columns go out as overlapping 4-byte stores.
constexpr std::array<std::array<char, 4>, 256> make_hex() {
    constexpr char digits[] = "0123456789abcdef";
    std::array<std::array<char, 4>, 256> t{};
    for (int b = 0; b < 256; b++) t[b] = {digits[b >> 4], digits[b & 15], ' ', ' '};
    return t;
}

constexpr std::array<char, 256> make_shown() {
    std::array<char, 256> t{};
    for (int b = 0; b < 256; b++) t[b] = b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
    return t;
}

constexpr auto hex = make_hex();
constexpr auto shown = make_shown();

// Whole lines are gathered here and handed to write together.
constexpr size_t lines_per_write = 4096;
char dump_lines[lines_per_write * line_length];

void format_full_line(const uint8_t *p, char *out) {
    for (size_t j = 0; j < line_bytes; j++) std::memcpy(out + 3 * j, hex[p[j]].data(), 4);
    out[3 * line_bytes + 1] = ' ';
    for (size_t j = 0; j < line_bytes; j++) out[char_column + j] = shown[p[j]];
    out[line_length - 1] = '\n';
}

// Formats one line of k bytes (1 to 16) at out and returns its length.
size_t format_line(const uint8_t *p, size_t k, char *out) {
    for (size_t j = 0; j < k; j++) std::memcpy(out + 3 * j, hex[p[j]].data(), 3);
    std::memset(out + 3 * k, ' ', char_column - 3 * k);
    for (size_t j = 0; j < k; j++) out[char_column + j] = shown[p[j]];
    out[char_column + k] = '\n';
    return char_column + k + 1;
}

}  // namespace

bool show_dump(const uint8_t *data, int64_t len, int fd) {
    auto left = static_cast<size_t>(len > 0 ? len : 0);
    while (left > 0) {
        size_t fill = 0;
        size_t lines = left / line_bytes < lines_per_write ? left / line_bytes : lines_per_write;
        for (size_t line = 0; line < lines; line++, data += line_bytes, fill += line_length)
            format_full_line(data, dump_lines + fill);
        left -= lines * line_bytes;
        if (lines < lines_per_write && left > 0) {
            fill += format_line(data, left, dump_lines + fill);
            left = 0;
        }
        if (!write_all(fd, dump_lines, fill)) return false;
    }
    return true;
}
