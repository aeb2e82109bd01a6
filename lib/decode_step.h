// SPDX-License-Identifier: MIT
// One accepted digit, shared by every kernel and the scalar step so that the
// phase works the same everywhere. Internal linkage: each kernel file gets its
// own copy, built with that file's instruction set, so the linker can never
// hand a wide-instruction copy to the baseline code.
#pragma once

#include "kavro/kavro.h"
#include "kernel.h"
#include "tables.h"

namespace {

// Whether c ends the data. Bitwise, not short-circuit: the answer is a
// flag, not a branch.
inline bool is_end_mark(uint8_t c) { return (c == '=') | (c == '_') | (c == 0); }

inline void accept_digit(decode_state &st, unsigned v, uint8_t *&out) {
    switch (st.phase) {
    case 0: break;
    case 1: *out++ = static_cast<uint8_t>(st.last << 2 | v >> 4); break;
    case 2: *out++ = static_cast<uint8_t>((st.last & 15) << 4 | v >> 2); break;
    default: *out++ = static_cast<uint8_t>((st.last & 3) << 6 | v); break;
    }
    st.last = v;
    st.phase = (st.phase + 1) & 3;
}

// Takes digits and skippable bytes one at a time until the phase is 0, so
// that a vector kernel can start on whole groups. Stops before a special
// byte; returns the number of bytes used.
inline size_t align_phase(const uint8_t *in, size_t n, uint8_t *&out, decode_state &st) {
    size_t i = 0;
    for (; i < n && st.phase != 0; i++) {
        uint8_t c = base64_class[in[i]];
        if (c == class_special) break;
        if (c != class_skip) accept_digit(st, c, out);
    }
    return i;
}

}  // namespace
