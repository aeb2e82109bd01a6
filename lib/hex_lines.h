// SPDX-License-Identifier: MIT
// The hex listing's line formatters, the dump's hot loop: the sizes of a
// line, what a formatter of whole lines does, and the versions the kernels
// name.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t dump_line_bytes = 16;
constexpr size_t dump_char_column = 50;
constexpr size_t dump_line_length = dump_char_column + dump_line_bytes + 1;  // 67

// Formats `lines` lines of 16 bytes from p at out, 67 characters each.
using format_lines_fn = void (*)(const uint8_t *p, size_t lines, char *out);

// Formats one line of k bytes (1 to 16) at out and returns its length; a
// short line keeps the hex columns at their full width.
size_t format_line(const uint8_t *p, size_t k, char *out);
// The portable formatter of whole lines (hex_lines.cpp).
void format_lines_baseline(const uint8_t *p, size_t lines, char *out);
#if defined(__x86_64__)
void format_lines_ssse3(const uint8_t *p, size_t lines, char *out);
#endif
