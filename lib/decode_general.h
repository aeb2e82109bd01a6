// SPDX-License-Identifier: MIT
// The general chunk decoder: a kernel's bulk loop and the scalar steps for
// what it leaves (escapes, end marks, and an escape split between pieces).
// Internal linkage, and the baseline instruction set of whatever file
// includes it: the drivers' copy serves every kernel, and a kernel with a
// short path of its own hands over to its file's copy, the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/decode_step.h"
#include "lib/kernel_table.h"
#include "lib/percent_escape.h"
#include "lib/tables.h"

namespace {

// Below this many characters a vector kernel's set-up costs more than it
// saves: the scalar loop takes the whole text.
inline constexpr size_t short_text = 128;

// Decodes text[0, n) and returns the number of bytes used. Without `last`
// (more text may follow), it stops before an escape that is not settled.
inline size_t decode_text(const kernel &k, const uint8_t *in, size_t n, bool last, uint8_t *&out, kavro_decoder *d) {
    decode_state st{d->phase, d->last};
    size_t i = 0;
    while (i < n) {
        if (n - i >= short_text) i += k.decode(in + i, n - i, &out, &st);
        i += scalar_decode(in + i, n - i, &out, &st);  // what the kernel left
        if (i >= n) break;
        // The scalar step: one character that the kernel left, with every rule.
        int c = in[i];
        if (c == '=' || c == '_') {
            d->ended = true;
            break;
        }
        if (c == '%') {
            if (!last && !percent_escape_settled(in + i, n - i)) break;
            if (!read_percent_escape(in + i + 1, n - i - 1, &c)) {
                d->ended = true;
                break;
            }
            i += 3;  // past the "%" and two more, however many the number used
        } else {
            i++;
        }
        if (c == 0) {
            d->ended = true;
            break;
        }
        if (c <= 0x20 || c > 0x7F) continue;
        accept_digit(st, base64_digit[c], out);
    }
    d->phase = st.phase;
    d->last = st.last;
    return i < n ? i : n;
}

// Adds one byte to the tail of an open escape. Before the escape's number
// starts, a run of white space past the two characters that the escape
// always uses reads the same as one space, so the tail stays short.
inline void carry_byte(kavro_decoder *d, uint8_t c) {
    if (d->carried > 3 && is_escape_space(c) && is_escape_space(d->carry[d->carried - 1])) return;
    d->carry[d->carried++] = c;
}

// The text after a settled carry that is decoded with it, from a copy. The
// carry can give up to two bytes more than the chunk's bytes read so far;
// with these read too, what it gives is no more than was read, so that a
// chunk decoded in place is never written over before it is read.
inline constexpr size_t carry_ahead = 16;

// Decodes the carried tail once its escape has settled, followed by
// next[0, m) (m at most carry_ahead); whatever is left past a new unsettled
// escape stays carried.
inline void decode_carry(const kernel &k, kavro_decoder *d, const uint8_t *next, size_t m, bool last, uint8_t *&out) {
    uint8_t tail[sizeof d->carry + carry_ahead];
    size_t n = d->carried;
    std::memcpy(tail, d->carry, n);
    if (m > 0) std::memcpy(tail + n, next, m);  // next may be null where m is 0
    n += m;
    size_t used = decode_text(k, tail, n, last, out, d);
    d->carried = 0;
    if (!d->ended)
        for (size_t j = used; j < n; j++) carry_byte(d, tail[j]);
}

// Decodes in[0, n) of a chunk into out, and returns the count of bytes
// from `start`, where the caller's output began.
// Out of line, so that the short paths' callers need no frame of their own.
[[gnu::noinline]] inline size_t decode_chunk_from(const kernel &k, kavro_decoder *d, const uint8_t *in, size_t n,
                                                  uint8_t *out, const uint8_t *start) {
    if (n == 0) return static_cast<size_t>(out - start);  // in may be null
    size_t i = 0;
    while (!d->ended && d->carried > 0 && i < n) {
        while (i < n && !percent_escape_settled(d->carry, d->carried)) carry_byte(d, in[i++]);
        if (!percent_escape_settled(d->carry, d->carried)) break;
        const size_t m = n - i < carry_ahead ? n - i : carry_ahead;
        decode_carry(k, d, in + i, m, false, out);
        i += m;
    }
    if (!d->ended && d->carried == 0 && i < n) {
        i += decode_text(k, in + i, n - i, false, out, d);
        if (!d->ended)
            for (; i < n; i++) carry_byte(d, in[i]);
    }
    return static_cast<size_t>(out - start);
}

}  // namespace
