// SPDX-License-Identifier: MIT
// The vector decoders' general path, written once over a kernel's block type.
// Digit values gather in a stack stage with the skipped bytes squeezed out,
// and are packed a few kilobytes at a time. A kernel includes this after
// its step struct K, and, on x86, after target.h, so that the instances
// carry its instructions and internal linkage. K supplies as static members
//   vec, block, tables        its register, one loaded block, its constants
//   width, group              bytes a block holds; values packed at once
//   make_tables()             the constants, loaded once a call
//   clean(t, in, n, out)      unbroken and wrapped text as far as it goes
//   load(t, p)                the block at p
//   wrapped(t, b, v, skipped) whether b holds only digits and skipped bytes,
//                             with their values v and the skipped bytes' mask
//   classify(t, b)            the values, skipped and special bytes of any b
//   squeeze(v, mask, stage, staged)  appends the values that mask selects
//   store(v, stage)           stores a whole register of values
//   pack_group(values, out), pack_group_exact(values, out)
//                             group staged values to bytes, writing a whole
//                             register, or the bytes alone
// and may supply pack_exact(v, out), which packs a block of digits straight
// to its bytes alone while nothing is staged, and line_end(v, skipped,
// stage, staged), which appends a wrapped block's values, where it can do
// so faster than squeeze, and says whether it did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/decode_step.h"

namespace {

// Packs the whole groups of values in stage, moves the rest to its front
// and returns their count. Every group but the last writes a whole register,
// over which the next one writes.
template <class K>
KAVRO_WIDE inline size_t pack_stage(uint8_t *stage, size_t staged, uint8_t *&out) {
    constexpr size_t group = K::group;
    size_t j = 0;
    for (; j + group <= staged; j += group, out += group / 4 * 3) {
        if (j + 2 * group <= staged)
            K::pack_group(stage + j, out);
        else
            K::pack_group_exact(stage + j, out);
    }
    // Fewer than a group are left, and the stage has room for a whole one
    // from them: a copy of fixed size, as a call to memmove costs more on
    // text that ends a call every hundred bytes or so.
    uint8_t rest[group];
    std::memcpy(rest, stage + j, group);
    std::memcpy(stage, rest, group);
    return staged - j;
}

// A block straight to the output, where the kernel can pack one alone.
template <class K>
KAVRO_WIDE inline void direct_pack(const typename K::vec &v, uint8_t *out) {
    if constexpr (requires { K::pack_exact(v, out); }) K::pack_exact(v, out);
}

// A kernel's decode: text up to its first special byte, or until less than
// a block is left. Returns the bytes used.
template <class K>
KAVRO_WIDE size_t staged_decode(const uint8_t *in, size_t n, uint8_t **outp, decode_state *st) {
    constexpr size_t width = K::width, bytes = width / 4 * 3;
    constexpr uint32_t all = width == 32 ? ~uint32_t{0} : (uint32_t{1} << width) - 1;
    constexpr bool direct = requires(typename K::vec v, uint8_t * o) { K::pack_exact(v, o); };
    uint8_t *out = *outp;
    size_t i = align_phase(in, n, out, *st);
    if (st->phase != 0) {
        *outp = out;
        return i;
    }
    const typename K::tables t = K::make_tables();
    // Packing only once a few kilobytes have gathered keeps the loads well
    // clear of the stores that just wrote them.
    constexpr size_t batch = 2048;
    alignas(32) uint8_t stage[batch + width + K::group];
    size_t staged = 0;
    while (i + width <= n) {
        if (staged == 0) {
            i += K::clean(t, in + i, n - i, out);
            if (i + width > n) break;
        }
        const typename K::block b = K::load(t, in + i);
        typename K::vec v;
        uint32_t skipped;
        // The hints keep this path in a straight line: without them, g++ 12
        // lays out the SSSE3 instance with two more taken jumps a block, and
        // wrapped text whose lines do not hold whole groups decodes a third
        // slower.
        if (K::wrapped(t, b, v, skipped)) [[likely]] {
            // Wrapped text: its usual block holds no line end, or one of one
            // or two bytes.
            bool done = false;
            if constexpr (requires { K::line_end(v, skipped, stage, staged); })
                done = K::line_end(v, skipped, stage, staged);
            if (!done) {
                if (skipped != 0) {
                    staged = K::squeeze(v, ~skipped & all, stage, staged);
                } else if (staged == 0 && direct) {
                    direct_pack<K>(v, out);
                    out += bytes;
                } else {
                    K::store(v, stage + staged);
                    staged += width;
                }
            }
            if (staged >= batch) [[unlikely]]
                staged = pack_stage<K>(stage, staged, out);
            i += width;
            continue;
        }
        const auto c = K::classify(t, b);
        uint32_t take = ~c.skip & all;
        size_t used = width;
        if (c.special != 0) {
            used = static_cast<size_t>(__builtin_ctz(c.special));
            take &= (uint32_t{1} << used) - 1;
        }
        if (take == all && staged == 0 && direct) {
            direct_pack<K>(c.values, out);
            out += bytes;
        } else {
            staged = K::squeeze(c.values, take, stage, staged);
            if (staged >= batch) staged = pack_stage<K>(stage, staged, out);
        }
        i += used;
        if (c.special != 0) break;
    }
    staged = pack_stage<K>(stage, staged, out);
    for (size_t j = 0; j < staged; j++) accept_digit(*st, stage[j], out);
    *outp = out;
    return i;
}

}  // namespace
