#include "header.h"

#include <strings.h>

#include <cstring>

void skip_begin_line(const uint8_t **start, int64_t *len) {
    if (*len < 6 || strncasecmp(reinterpret_cast<const char *>(*start), "begin-", 6) != 0) return;
    auto n = static_cast<size_t>(*len);
    const void *nul = std::memchr(*start, 0, n);
    if (nul != nullptr) n = static_cast<size_t>(static_cast<const uint8_t *>(nul) - *start);
    const void *lf = std::memchr(*start, '\n', n);
    if (lf == nullptr) return;
    auto skipped = static_cast<const uint8_t *>(lf) - *start + 1;
    *start += skipped;
    *len -= skipped;
}
