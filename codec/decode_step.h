// One accepted digit, shared by every kernel and the scalar step so that the
// phase works the same everywhere.
#pragma once

#include "kernel.h"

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
