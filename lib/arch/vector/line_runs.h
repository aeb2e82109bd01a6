// SPDX-License-Identifier: MIT
// Wrapped text whose lines hold whole groups of four, as mail and PEM do,
// for the x86 decoders: one method over a kernel's step struct K. A kernel
// includes this after target.h; K, declared after it, supplies as static
// members
//   vec                           its vector type, V
//   classify_standard(p, values)  digit values, and flags for the bytes at
//                                 p that are not of the standard alphabet:
//                                 nonzero bytes of a vector, or mask bits
//   pack(values, out)             whole groups of values to bytes, writing
//                                 a whole vector
//   pack_exact(values, out)       the same, writing the bytes alone
//   pack_bytes(values, out, c)    the first c bytes alone
//   pack_pair(...)                optional: see repeat_lines
//   pack_reach                    optional, a constant: the bytes pack
//                                 writes; a kernel that states it has its
//                                 line runs hold each line's last block
//                                 (see repeat_lines)
//   all_zero(f), nonzero_bytes(f) a test and a bit mask of flags f
//   bytes_from(r)                 flags from position r up
//   decode_standard(in, n, out)   unbroken digits, as far as they go
// so that these templates are built with that kernel's instructions, and
// with internal linkage, so that no copy can stand in for another's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "lib/tables.h"

namespace {

inline constexpr size_t line_window = 128, line_end_most = 4;

// Whether the kernel states the bytes its pack writes, and how many.
template <class K>
inline constexpr bool states_reach = requires {
    K::pack_reach;
};
template <class K>
constexpr size_t reach_of_pack() {
    if constexpr (states_reach<K>)
        return K::pack_reach;
    else
        return sizeof(typename K::vec);
}

// Packs block k of a line's output, which ends at `bytes`: a whole vector
// where later blocks of the line write over what it stores past its own
// bytes, else those bytes alone, so that nothing lands past the line's
// output, and text decoded in place after it stays as it was.
template <class K>
KAVRO_WIDE inline void pack_block(const typename K::vec &x, uint8_t *out, size_t k, size_t bytes) {
    using V = typename K::vec;
    constexpr size_t width = sizeof(V), packed = width / 4 * 3;
    if (packed * k + reach_of_pack<K>() <= bytes)
        K::pack(x, out + packed * k);
    else
        K::pack_exact(x, out + packed * k);
}

// Whether the line at `line` is of the run's shape: p digits in blocks,
// the last ending at the last digit (at `last`), classified into x, then
// the line end `end` under end_mask.
template <class K, size_t blocks>
KAVRO_WIDE inline bool line_good(const uint8_t *line, size_t p, size_t last, uint32_t end, uint32_t end_mask,
                                 typename K::vec *x) {
    using V = typename K::vec;
    auto any = K::classify_standard(line + last, x[blocks - 1]);
    for (size_t b = 0; b + 1 < blocks; b++) any |= K::classify_standard(line + sizeof(V) * b, x[b]);
    uint32_t got;
    std::memcpy(&got, line + p, 4);
    return K::all_zero(any) && ((got ^ end) & end_mask) == 0;
}

// repeat_lines for a kernel that states its pack's reach, and lines of more
// than one block: each line's last block is held until the next line is
// read and known good, and then stored whole, before the stores of that
// line write over its spare bytes; only the run's last line ends in an
// exact store. `whole`: the block before the last fits its whole store in
// the line's output.
template <class K, size_t blocks, bool whole>
KAVRO_WIDE size_t held_lines(const uint8_t *in, size_t n, uint8_t *out, size_t p, size_t e, uint32_t end,
                             uint32_t end_mask, size_t reach) {
    using V = typename K::vec;
    constexpr size_t packed = sizeof(V) / 4 * 3;
    const size_t last = p - sizeof(V), bytes = p / 4 * 3;
    V x[blocks];
    if (reach > n || !line_good<K, blocks>(in, p, last, end, end_mask, x)) return 0;
    for (size_t i = 0, lines = 1;; lines++) {
        for (size_t b = 0; b + 2 < blocks; b++) K::pack(x[b], out + packed * b);
        if constexpr (whole)
            K::pack(x[blocks - 2], out + packed * (blocks - 2));
        else
            K::pack_exact(x[blocks - 2], out + packed * (blocks - 2));
        const V held = x[blocks - 1];
        uint8_t *const held_at = out + last / 4 * 3;
        i += p + e, out += bytes;
        if (i + reach > n || !line_good<K, blocks>(in + i, p, last, end, end_mask, x)) {
            K::pack_exact(held, held_at);
            return lines;
        }
        K::pack(held, held_at);
    }
}

// More lines of the shape just seen: p digits, then the same line end of
// e bytes, end (under end_mask). The checks feed only a branch and the next
// line's start is known in advance, so one line's loads need not wait for
// the line before to be checked. Returns the count of lines.
template <class K, size_t blocks>
KAVRO_WIDE size_t repeat_lines(const uint8_t *in, size_t n, uint8_t *out, size_t p, size_t e, uint32_t end,
                               uint32_t end_mask) {
    using V = typename K::vec;
    constexpr size_t width = sizeof(V);
    // Not std::max: its instance here would carry this file's instructions.
    const size_t reach = p + 4 > width * blocks ? p + 4 : width * blocks;
    // A line of several blocks takes its last block to end at its last
    // digit, over part of the block before, so that every byte classified
    // is a digit; a line of one block masks what follows its digits.
    const size_t last = blocks > 1 ? p - width : 0;
    using flags = decltype(K::bytes_from(0));
    // Blocks before the last two always fit their whole vectors in the
    // line's output; the one before the last is stored whole where it fits,
    // and the last exactly. Holding blocks for the next line, whose stores
    // would write over their extra bytes, measures slower.
    const size_t bytes = p / 4 * 3, packed = width / 4 * 3;
    const bool fits = blocks > 1 && packed * (blocks - 2) + width <= bytes;
    // A kernel with pack_pair stores the last block whole, ending at the
    // line's end, where what it needs before its own bytes lies in the
    // block before: from byte `from` of that block's bytes.
    constexpr bool joins = requires(V v, uint8_t * o) { K::pack_pair(v, v, o, o, size_t{0}); };
    const size_t from = bytes - width - packed * (blocks > 1 ? blocks - 2 : 0);
    const bool joined = bytes >= width + packed * (blocks > 1 ? blocks - 2 : 0) && from + width / 4 <= packed;
    size_t lines = 0;
    if constexpr (states_reach<K> && blocks > 1) {
        if (packed * (blocks - 2) + reach_of_pack<K>() <= bytes)
            return held_lines<K, blocks, true>(in, n, out, p, e, end, end_mask, reach);
        return held_lines<K, blocks, false>(in, n, out, p, e, end, end_mask, reach);
    }
    for (size_t i = 0; i + reach <= n; i += p + e, out += bytes, lines++) {
        V x[blocks];
        flags bad[blocks];
        for (size_t b = 0; b + 1 < blocks; b++) bad[b] = K::classify_standard(in + i + width * b, x[b]);
        bad[blocks - 1] = K::classify_standard(in + i + last, x[blocks - 1]);
        flags any = bad[blocks - 1];
        if constexpr (blocks == 1) any = any & ~K::bytes_from(p);
        for (size_t b = 0; b + 1 < blocks; b++) any |= bad[b];
        uint32_t got;
        std::memcpy(&got, in + i + p, 4);
        if (!K::all_zero(any) || ((got ^ end) & end_mask) != 0) break;
        if constexpr (blocks == 1) {
            K::pack_bytes(x[0], out, bytes);
        } else {
            for (size_t b = 0; b + 2 < blocks; b++) K::pack(x[b], out + packed * b);
            if constexpr (joins) {
                if (fits && joined) {
                    K::pack_pair(x[blocks - 2], x[blocks - 1], out + packed * (blocks - 2), out + bytes, from);
                    continue;
                }
            }
            if (fits)
                K::pack(x[blocks - 2], out + packed * (blocks - 2));
            else
                K::pack_exact(x[blocks - 2], out + packed * (blocks - 2));
            K::pack_exact(x[blocks - 1], out + last / 4 * 3);
        }
    }
    return lines;
}

// repeat_lines for each count of blocks that a line of the window can take.
template <class K, class Counts>
struct repeat_table;
template <class K, size_t... B>
struct repeat_table<K, std::index_sequence<B...>> {
    using fn = size_t (*)(const uint8_t *, size_t, uint8_t *, size_t, size_t, uint32_t, uint32_t);
    static constexpr fn by_blocks[] = {repeat_lines<K, B + 1>...};
};

// Standard digits up to a line end of one to four skipped bytes, a line at
// a time. A line's digits pack straight to the output, with no staging, and
// the phase stays 0. Stops at anything else, or at line_window unbroken
// bytes, which the kernel's unbroken loop takes faster. Returns the bytes
// used.
template <class K>
KAVRO_WIDE size_t decode_lines(const uint8_t *in, size_t n, uint8_t *&out) {
    using V = typename K::vec;
    constexpr size_t width = sizeof(V), blocks = line_window / width;
    using runs = repeat_table<K, std::make_index_sequence<blocks>>;
    size_t i = 0;
    uint64_t last_shape = 0;
    while (i + line_window + line_end_most <= n) {
        // The digits up to the first byte outside the alphabet, then the
        // skipped bytes after them.
        V x[blocks];
        size_t b = 0, p = 0;
        for (; b < blocks; b++) {
            const auto outside = K::nonzero_bytes(K::classify_standard(in + i + width * b, x[b]));
            if (outside != 0) {
                p = width * b + static_cast<size_t>(__builtin_ctzll(outside));
                break;
            }
        }
        if (b == blocks || p % 4 != 0) break;
        size_t e = 0;
        while (e < line_end_most && base64_class[in[i + p + e]] == class_skip) e++;
        if (e == 0) break;
        // Read before the line's bytes are stored, which may be over it.
        uint32_t end;
        std::memcpy(&end, in + i + p, 4);
        // The last block's digits are whole groups, possibly none.
        const size_t bytes = p / 4 * 3;
        for (size_t k = 0; k < b; k++) pack_block<K>(x[k], out, k, bytes);
        K::pack_bytes(x[b], out + width / 4 * 3 * b, bytes - width / 4 * 3 * b);
        out += bytes;
        // Two lines of one shape make a run of them likely.
        const auto end_mask = static_cast<uint32_t>((uint64_t{1} << 8 * e) - 1);
        end &= end_mask;
        const uint64_t shape = uint64_t{end} << 16 | p << 3 | e;
        i += p + e;
        if (shape == last_shape && p != 0) {
            size_t lines = runs::by_blocks[(p + width - 1) / width - 1](in + i, n - i, out, p, e, end, end_mask);
            i += lines * (p + e);
            out += lines * (p / 4 * 3);
        }
        last_shape = shape;
    }
    return i;
}

// Unbroken text and wrapped text in turn, for as long as either goes on.
// Returns the bytes used.
template <class K>
KAVRO_WIDE size_t decode_clean(const uint8_t *in, size_t n, uint8_t *&out) {
    size_t i = 0;
    for (;;) {
        i += K::decode_standard(in + i, n - i, out);
        size_t lines = decode_lines<K>(in + i, n - i, out);
        if (lines == 0) return i;
        i += lines;
    }
}

}  // namespace
