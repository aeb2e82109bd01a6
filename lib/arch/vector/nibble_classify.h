// SPDX-License-Identifier: MIT
// The general path's block and classes for the 128-bit and 256-bit x86
// decoders, written once over the compiler's vector extensions, so that one
// text serves both widths. A kernel includes this after target.h, so that
// the instances carry its instructions and internal linkage; its step struct
// K supplies vec, tables (low, high, delta: nibble_tables.h), block (x and
// its high and low nibbles, hi and lo) and
//   shuffle(table, indexes)   the in-lane byte shuffle
//   byte_mask(v)              the top bits of v's bytes
#pragma once

#include <cstdint>

#include "lib/arch/vector/nibble_tables.h"

namespace {

// A block's digit values (0 where not digits), and the masks of its skipped
// and special bytes.
template <class K>
struct nibble_classes {
    typename K::vec values;
    uint32_t skip, special;
};

template <class K>
KAVRO_WIDE inline nibble_classes<K> nibble_classify(const typename K::tables &t, const typename K::block &b) {
    using V = typename K::vec;
    typedef signed char B __attribute__((vector_size(sizeof(V))));
    const B x = B(b.x), cls = B(K::shuffle(t.low, b.lo)) & B(K::shuffle(t.high, b.hi));
    B v = ((cls & is_alnum) != 0) & (x + B(K::shuffle(t.delta, b.hi)));
    v |= ((cls & is_62) != 0) & 62;
    v |= ((cls & is_63) != 0) & 63;
    const B special = (x == 0) | (x == '%') | (x == '=') | (x == '_');
    return {V(v), K::byte_mask(V(x < 0x21)), K::byte_mask(V(special))};
}

}  // namespace
