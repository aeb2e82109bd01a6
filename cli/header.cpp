#include "header.h"

#include <strings.h>

#include <cstring>

bool begins_header(const uint8_t *p, size_t n) {
    return n >= 6 && strncasecmp(reinterpret_cast<const char *>(p), "begin-", 6) == 0;
}

const uint8_t *find_line_end(const uint8_t *p, size_t n) {
    // The line feed usually comes early; only the bytes before it can hold
    // a NUL that matters.
    const auto *lf = static_cast<const uint8_t *>(std::memchr(p, '\n', n));
    size_t before = lf != nullptr ? static_cast<size_t>(lf - p) : n;
    const auto *nul = static_cast<const uint8_t *>(std::memchr(p, 0, before));
    return nul != nullptr ? nul : lf;
}

void skip_begin_line(const uint8_t **start, int64_t *len) {
    auto n = static_cast<size_t>(*len);
    if (!begins_header(*start, n)) return;
    const uint8_t *end = find_line_end(*start, n);
    if (end == nullptr || *end != '\n') return;
    auto skipped = end - *start + 1;
    *start += skipped;
    *len -= skipped;
}
