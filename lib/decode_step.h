// SPDX-License-Identifier: MIT
// One accepted digit, shared by every kernel and the scalar step so that the
// phase works the same everywhere. Internal linkage: each kernel file gets its
// own copy, built with that file's instruction set, so the linker can never
// hand a wide-instruction copy to the baseline code.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>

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

// The state after a fresh stream's short piece that needed no carry, in two
// whole words: finish reads single bytes of it next, and a load that meets
// several narrower stores, or a store and an older one around it, waits
// for them all to reach the cache instead of being forwarded.
inline void set_settled(kavro_decoder *d, unsigned phase, unsigned last, bool ended) {
    static_assert(offsetof(kavro_decoder, last) == 4 && offsetof(kavro_decoder, ended) == 8 &&
                  offsetof(kavro_decoder, carried) == 9 && offsetof(kavro_decoder, carry) == 10);
    // Nothing carried; the fields in their places on either byte order.
    constexpr bool little = std::endian::native == std::endian::little;
    const uint64_t words[2] = {little ? phase | uint64_t{last} << 32 : uint64_t{phase} << 32 | last,
                               little ? uint64_t{ended} : uint64_t{ended} << 56};
    std::memcpy(d, words, sizeof words);
}

// After a fresh stream's short piece whose plain digits took in[0, used),
// up to the first byte of another kind: settles the state, with the
// piece's `phase` and `last`, as ended where a plain end mark stopped it,
// and says whether the rest needs the general path. Whether the text ran
// out or met its padding is random from string to string: no branch on
// it, and the index is arithmetic, not a select, which compilers make a
// jump.
inline bool settle_short(kavro_decoder *d, const uint8_t *in, size_t n, size_t used, unsigned phase, unsigned last) {
    const bool stopped = used < n;
    const bool ended = stopped & is_end_mark(in[used - !stopped]);  // a digit where the text ran out
    set_settled(d, phase, last, ended);
    // One test, which is never true for plain strings: ended implies stopped.
    return static_cast<unsigned>(stopped) - static_cast<unsigned>(ended) != 0;
}

}  // namespace
