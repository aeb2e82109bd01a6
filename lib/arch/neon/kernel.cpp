// SPDX-License-Identifier: MIT
// NEON (AArch64): structured loads and stores split and merge the 3-byte and
// 4-character groups, four-register table lookups map bytes both ways, and a
// table of byte shuffles squeezes skipped bytes out eight at a time.
#include <arm_neon.h>

#include <cstring>

#include "lib/decode_step.h"
#include "lib/kernel_table.h"
#include "lib/tables.h"

namespace {

inline uint8x16x4_t load_table(const uint8_t *p) {
    return {vld1q_u8(p), vld1q_u8(p + 16), vld1q_u8(p + 32), vld1q_u8(p + 48)};
}

size_t encode(const uint8_t *in, size_t n, char *out) {
    const uint8x16x4_t alphabet = load_table(reinterpret_cast<const uint8_t *>(base64_alphabet));
    size_t i = 0;
    for (; i + 48 <= n; i += 48, out += 64) {
        // Byte k of each register: byte 0, 1 or 2 of group k.
        uint8x16x3_t b = vld3q_u8(in + i);
        uint8x16x4_t c;
        c.val[0] = vshrq_n_u8(b.val[0], 2);
        c.val[1] = vorrq_u8(vandq_u8(vshlq_n_u8(b.val[0], 4), vdupq_n_u8(0x30)), vshrq_n_u8(b.val[1], 4));
        c.val[2] = vorrq_u8(vandq_u8(vshlq_n_u8(b.val[1], 2), vdupq_n_u8(0x3C)), vshrq_n_u8(b.val[2], 6));
        c.val[3] = vandq_u8(b.val[2], vdupq_n_u8(0x3F));
        for (auto &v : c.val) v = vqtbl4q_u8(alphabet, v);
        vst4q_u8(reinterpret_cast<uint8_t *>(out), c);
    }
    return i;
}

// The class of each byte: its digit value, class_skip or class_special. The
// second lookup takes 64-127 (and leaves every other byte alone); bytes from
// 0x80 up keep their top bit, which is class_skip.
struct classes {
    uint8x16x4_t low, high;
};

inline uint8x16_t classify(uint8x16_t x, const classes &t) {
    uint8x16_t v = vqtbl4q_u8(t.low, x);
    v = vqtbx4q_u8(v, t.high, veorq_u8(x, vdupq_n_u8(0x40)));
    return vorrq_u8(v, vandq_u8(x, vdupq_n_u8(0x80)));
}

// 16 groups of four digit values, one register per place, to 48 bytes.
inline void pack(uint8x16x4_t v, uint8_t *out) {
    uint8x16x3_t o;
    o.val[0] = vorrq_u8(vshlq_n_u8(v.val[0], 2), vshrq_n_u8(v.val[1], 4));
    o.val[1] = vorrq_u8(vshlq_n_u8(v.val[1], 4), vshrq_n_u8(v.val[2], 2));
    o.val[2] = vorrq_u8(vshlq_n_u8(v.val[2], 6), v.val[3]);
    vst3q_u8(out, o);
}

// The lanes of a compare result as a bit mask, one bit a lane.
inline unsigned lane_mask(uint8x16_t m) {
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    uint8x16_t w = vandq_u8(m, weights);
    return vaddv_u8(vget_low_u8(w)) | unsigned{vaddv_u8(vget_high_u8(w))} << 8;
}

// The general path's steps, for staged_decode. A block is its bytes'
// classes, which hold the values of its digits.
struct neon_steps {
    using vec = uint8x16_t;
    using block = uint8x16_t;
    using tables = classes;
    static constexpr size_t width = 16, group = 64;
    static tables make_tables() { return {load_table(base64_class), load_table(base64_class + 64)}; }
    // Unbroken text, 64 characters at a time, each register one place of
    // the 4-character groups.
    static size_t clean(const tables &t, const uint8_t *in, size_t n, uint8_t *&out) {
        const uint8x16_t not_digit = vdupq_n_u8(class_skip | class_special);
        size_t i = 0;
        for (; i + 64 <= n; i += 64, out += 48) {
            uint8x16x4_t x = vld4q_u8(in + i), v;
            for (int k = 0; k < 4; k++) v.val[k] = ::classify(x.val[k], t);
            uint8x16_t any = vorrq_u8(vorrq_u8(v.val[0], v.val[1]), vorrq_u8(v.val[2], v.val[3]));
            if (vmaxvq_u8(vandq_u8(any, not_digit)) != 0) break;
            pack(v, out);
        }
        return i;
    }
    static block load(const tables &t, const uint8_t *p) { return ::classify(vld1q_u8(p), t); }
    // Everything but the special bytes is a digit or skipped.
    static bool wrapped(const tables &, block b, uint8x16_t &v, uint32_t &skipped) {
        if (vmaxvq_u8(vceqq_u8(b, vdupq_n_u8(class_special))) != 0) return false;
        v = b;
        skipped = lane_mask(vcgeq_u8(b, vdupq_n_u8(64)));
        return true;
    }
    struct block_classes {
        uint8x16_t values;
        uint32_t skip, special;
    };
    static block_classes classify(const tables &, block b) {
        return {b, lane_mask(vcgeq_u8(b, vdupq_n_u8(64))), lane_mask(vceqq_u8(b, vdupq_n_u8(class_special)))};
    }
    // Appends the values of v selected by mask (16 bits) to stage + staged.
    static size_t squeeze(uint8x16_t v, uint32_t mask, uint8_t *stage, size_t staged) {
        uint8x8_t lo = vtbl1_u8(vget_low_u8(v), vcreate_u8(base64_compact[mask & 0xFF]));
        uint8x8_t hi = vtbl1_u8(vget_high_u8(v), vcreate_u8(base64_compact[mask >> 8]));
        vst1_u8(stage + staged, lo);
        staged += static_cast<size_t>(__builtin_popcount(mask & 0xFF));
        vst1_u8(stage + staged, hi);
        return staged + static_cast<size_t>(__builtin_popcount(mask >> 8));
    }
    static void store(uint8x16_t v, uint8_t *stage) { vst1q_u8(stage, v); }
    static void pack_group(const uint8_t *values, uint8_t *out) { pack(vld4q_u8(values), out); }
    static void pack_group_exact(const uint8_t *values, uint8_t *out) { pack(vld4q_u8(values), out); }
};

}  // namespace

// Advanced SIMD is part of every AArch64 processor: the baseline instructions
// serve.
#define KAVRO_WIDE
#include "lib/arch/vector/staged_decode.h"

namespace {

size_t decode(const uint8_t *in, size_t n, uint8_t **outp, decode_state *st) {
    return staged_decode<neon_steps>(in, n, outp, st);
}

bool always() { return true; }

}  // namespace

// Advanced SIMD is part of every AArch64 processor.
const kernel kernel_neon = {"neon", always, encode, decode, format_lines_baseline, nullptr, nullptr, nullptr};
