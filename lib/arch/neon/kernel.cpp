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

// Packs the whole groups of 64 values in stage, moves the rest to its front
// and returns their count.
inline size_t pack_stage(uint8_t *stage, size_t staged, uint8_t *&out) {
    size_t j = 0;
    for (; j + 64 <= staged; j += 64, out += 48) pack(vld4q_u8(stage + j), out);
    std::memmove(stage, stage + j, staged - j);
    return staged - j;
}

// The lanes of a compare result as a bit mask, one bit a lane.
inline unsigned lane_mask(uint8x16_t m) {
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    uint8x16_t w = vandq_u8(m, weights);
    return vaddv_u8(vget_low_u8(w)) | unsigned{vaddv_u8(vget_high_u8(w))} << 8;
}

// Appends the values of v selected by mask (16 bits) to stage + staged.
inline size_t squeeze(uint8x16_t v, unsigned mask, uint8_t *stage, size_t staged) {
    uint8x8_t lo = vtbl1_u8(vget_low_u8(v), vcreate_u8(base64_compact[mask & 0xFF]));
    uint8x8_t hi = vtbl1_u8(vget_high_u8(v), vcreate_u8(base64_compact[mask >> 8]));
    vst1_u8(stage + staged, lo);
    staged += static_cast<size_t>(__builtin_popcount(mask & 0xFF));
    vst1_u8(stage + staged, hi);
    return staged + static_cast<size_t>(__builtin_popcount(mask >> 8));
}

size_t decode(const uint8_t *in, size_t n, uint8_t **outp, decode_state *st) {
    uint8_t *out = *outp;
    size_t i = align_phase(in, n, out, *st);
    if (st->phase != 0) {
        *outp = out;
        return i;
    }
    const classes t{load_table(base64_class), load_table(base64_class + 64)};
    const uint8x16_t not_digit = vdupq_n_u8(class_skip | class_special);
    // Digit values carried across blocks, packed once a few kilobytes have
    // gathered.
    constexpr size_t batch = 2048;
    alignas(16) uint8_t stage[batch + 64];
    size_t staged = 0;
    while (i + 16 <= n) {
        // Unbroken text, 64 characters at a time, each register one place
        // of the 4-character groups.
        for (; staged == 0 && i + 64 <= n; i += 64, out += 48) {
            uint8x16x4_t x = vld4q_u8(in + i), v;
            for (int k = 0; k < 4; k++) v.val[k] = classify(x.val[k], t);
            uint8x16_t any = vorrq_u8(vorrq_u8(v.val[0], v.val[1]), vorrq_u8(v.val[2], v.val[3]));
            if (vmaxvq_u8(vandq_u8(any, not_digit)) != 0) break;
            pack(v, out);
        }
        if (i + 16 > n) break;
        uint8x16_t v = classify(vld1q_u8(in + i), t);
        unsigned special = lane_mask(vceqq_u8(v, vdupq_n_u8(class_special)));
        unsigned take = lane_mask(vcltq_u8(v, vdupq_n_u8(64)));
        size_t used = 16;
        if (special != 0) {
            used = static_cast<size_t>(__builtin_ctz(special));
            take &= (1u << used) - 1;
        }
        staged = squeeze(v, take, stage, staged);
        if (staged >= batch) staged = pack_stage(stage, staged, out);
        i += used;
        if (special != 0) break;
    }
    staged = pack_stage(stage, staged, out);
    for (size_t j = 0; j < staged; j++) accept_digit(*st, stage[j], out);
    *outp = out;
    return i;
}

bool always() { return true; }

}  // namespace

// Advanced SIMD is part of every AArch64 processor.
const kernel kernel_neon = {"neon", always, encode, decode, format_lines_baseline};
