// SPDX-License-Identifier: MIT
// The hex listing, fed in pieces of any size.
#include <cstring>

#include "codec_with.h"
#include "hex_lines.h"
#include "kavro/kavro.h"
#include "kernel_table.h"
#include "tables.h"

static_assert(KAVRO_DUMP_LINE == dump_line_length);
// The state's size and alignment are part of the ABI: later fields go in
// its reserved room.
static_assert(sizeof(kavro_dump) == 32 && alignof(kavro_dump) == alignof(uint64_t));

size_t dump_format_with(const kernel &k, kavro_dump *d, const uint8_t *in, size_t n, char *out) {
    if (n == 0) return 0;  // in may be null
    char *const start = out;
    if (d->held > 0) {
        size_t take = dump_line_bytes - d->held < n ? dump_line_bytes - d->held : n;
        std::memcpy(d->partial + d->held, in, take);
        d->held = static_cast<unsigned char>(d->held + take);
        in += take;
        n -= take;
        if (d->held < dump_line_bytes) return 0;
        k.format_lines(d->partial, 1, out);
        out += dump_line_length;
        d->held = 0;
    }
    size_t lines = n / dump_line_bytes;
    k.format_lines(in, lines, out);
    out += lines * dump_line_length;
    in += lines * dump_line_bytes;
    n -= lines * dump_line_bytes;
    std::memcpy(d->partial, in, n);
    d->held = static_cast<unsigned char>(n);
    return static_cast<size_t>(out - start);
}

size_t kavro_dump_room(size_t n) { return KAVRO_DUMP_ROOM(n); }

size_t kavro_dump_format(kavro_dump *d, const void *in, size_t n, char *out) {
    return dump_format_with(active_kernel(), d, static_cast<const uint8_t *>(in), n, out);
}

size_t kavro_dump_finish(kavro_dump *d, char *out) {
    size_t made = d->held > 0 ? format_line(d->partial, d->held, out) : 0;
    *d = kavro_dump{};
    return made;
}
