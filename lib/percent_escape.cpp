// SPDX-License-Identifier: MIT
// The reader of the decoder's "%" escapes.
#include "percent_escape.h"

namespace {

int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool read_percent_escape(const uint8_t *p, size_t avail, int *value) {
    size_t i = 0;
    while (i < avail && is_escape_space(p[i])) i++;
    size_t end = avail - i < 2 ? avail : i + 2;  // the field width
    bool negative = false;
    if (i < end && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
    bool digits = false;
    // A leading "0x" is a prefix, as in the conversion; it uses up the width.
    if (i < end && p[i] == '0') {
        digits = true;
        if (++i < end && (p[i] | 0x20) == 'x') i++;
    }
    int v = 0;
    for (; i < end && hex_value(p[i]) >= 0; i++) {
        v = v * 16 + hex_value(p[i]);
        digits = true;
    }
    if (!digits) return false;
    *value = negative ? -v : v;
    return true;
}

bool is_escape_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool percent_escape_settled(const uint8_t *p, size_t avail) {
    size_t j = 1;
    while (j < avail && is_escape_space(p[j])) j++;
    return j + 2 <= avail;
}
