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
