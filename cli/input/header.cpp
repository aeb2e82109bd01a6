// SPDX-License-Identifier: MIT
// The "begin-" rule, carried out on a source.
#include "cli/input/header.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

int64_t drop_header(source &in, uint8_t *scratch, size_t n) {
    uint8_t head[6];
    size_t have = 0;
    int64_t offset = 0, skip = 0;
    for (;;) {
        int64_t got = source_read(in, scratch, n);
        if (got < 0) return got;
        if (got == 0) break;
        auto size = static_cast<size_t>(got);
        if (have < sizeof head) {
            size_t copied = std::min(sizeof head - have, size);
            std::memcpy(head + have, scratch, copied);
            have += copied;
            if (have < sizeof head) {
                offset += got;
                continue;
            }
            if (!begins_header(head, have)) break;
        }
        // The first six bytes are "begin-", so the search may start at 0.
        const uint8_t *end = find_line_end(scratch, size);
        if (end != nullptr) {
            if (*end == '\n') skip = offset + (end - scratch) + 1;
            break;
        }
        offset += got;
    }
    if (!source_rewind(in, skip)) return read_failed;
    return skip;
}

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
