// SPDX-License-Identifier: MIT
// The general chunk encoder: a kernel's bulk loop and the scalar steps
// around it, for any state. Internal linkage, and the baseline instruction
// set of whatever file includes it: the drivers' copy serves every kernel,
// and a kernel whose short path takes a fresh stream's short pieces itself
// hands every other piece to its file's copy, the same code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavro/kavro.h"
#include "lib/kernel.h"
#include "lib/kernel_table.h"
#include "lib/tables.h"

namespace {

// Below this many bytes a vector kernel's set-up costs more than it saves:
// the scalar loop takes the whole input.
inline constexpr size_t short_input = 48;

inline void encode_group(const uint8_t *g, char *out) {
    out[0] = base64_alphabet[g[0] >> 2];
    out[1] = base64_alphabet[(g[0] & 3) << 4 | g[1] >> 4];
    out[2] = base64_alphabet[(g[1] & 15) << 2 | g[2] >> 6];
    out[3] = base64_alphabet[g[2] & 63];
}

// Out of line, so that the short path's callers need no frame of their own.
[[gnu::noinline]] inline size_t encode_chunk_general(const kernel &k, kavro_encoder *e, const uint8_t *in, size_t n,
                                                     char *out) {
    if (n == 0) return 0;  // in may be null
    char *o = out;
    size_t i = 0;
    if (e->count > 0) {
        // Complete the group that the last chunk began.
        uint8_t g[3] = {e->held[0], e->held[1], 0};
        size_t have = e->count;
        while (have < 3 && i < n) g[have++] = in[i++];
        if (have < 3) {
            e->held[0] = g[0], e->held[1] = g[1];
            e->count = static_cast<uint8_t>(have);
            return 0;
        }
        encode_group(g, o);
        o += 4;
        e->count = 0;
    }
    size_t used = n - i >= short_input ? k.encode(in + i, n - i, o) : 0;
    used += scalar_encode(in + i + used, n - i - used, o + used / 3 * 4);
    o += used / 3 * 4;
    i += used;
    e->count = static_cast<uint8_t>(n - i);
    for (size_t j = 0; i < n; j++, i++) e->held[j] = in[i];
    return static_cast<size_t>(o - out);
}

}  // namespace
