// SPDX-License-Identifier: MIT
// The AVX-512 instructions in software, for the AVX-512 kernel's tests.
//
// A software model of the AVX-512 instructions that the AVX-512 kernel
// uses, one plain function each, as Intel's reference describes them. The
// kernel's own source, built with this directory ahead of the system's
// headers, then runs on any x86-64 CPU: its logic is tested where the
// hardware is missing. Only what the kernel calls is here, with the few
// scalar instructions it uses, so that no real header is needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct alignas(64) __m512i {
    uint8_t b[64];
};
using __mmask64 = unsigned long long;

namespace avx512_model {

inline int16_t lane16(const __m512i &v, size_t i) {
    int16_t x;
    std::memcpy(&x, v.b + 2 * i, 2);
    return x;
}
inline void set16(__m512i &v, size_t i, int16_t x) { std::memcpy(v.b + 2 * i, &x, 2); }
inline int32_t lane32(const __m512i &v, size_t i) {
    int32_t x;
    std::memcpy(&x, v.b + 4 * i, 4);
    return x;
}
inline void set32(__m512i &v, size_t i, int32_t x) { std::memcpy(v.b + 4 * i, &x, 4); }
inline uint64_t lane64(const __m512i &v, size_t i) {
    uint64_t x;
    std::memcpy(&x, v.b + 8 * i, 8);
    return x;
}

template <class F>
inline __m512i bytewise(F f) {
    __m512i r;
    for (size_t i = 0; i < 64; i++) r.b[i] = static_cast<uint8_t>(f(i));
    return r;
}

}  // namespace avx512_model

inline unsigned long long _tzcnt_u64(unsigned long long x) { return x == 0 ? 64 : __builtin_ctzll(x); }
inline long long _mm_popcnt_u64(unsigned long long x) { return __builtin_popcountll(x); }
inline unsigned long long _bzhi_u64(unsigned long long x, unsigned n) {
    n &= 0xFF;
    return n >= 64 ? x : x & ((1ULL << n) - 1);
}

inline __m512i _mm512_loadu_si512(const void *p) {
    __m512i r;
    std::memcpy(r.b, p, 64);
    return r;
}
inline void _mm512_storeu_si512(void *p, __m512i v) { std::memcpy(p, v.b, 64); }
inline void _mm512_store_si512(void *p, __m512i v) { std::memcpy(p, v.b, 64); }

// Bytes outside the mask are not read, so they may lie past the input.
inline __m512i _mm512_maskz_loadu_epi8(__mmask64 k, const void *p) {
    const auto *s = static_cast<const uint8_t *>(p);
    return avx512_model::bytewise([&](size_t i) { return (k >> i & 1) != 0 ? s[i] : 0; });
}

// Bytes outside the mask come from src and are not read.
inline __m512i _mm512_mask_loadu_epi8(__m512i src, __mmask64 k, const void *p) {
    const auto *s = static_cast<const uint8_t *>(p);
    return avx512_model::bytewise([&](size_t i) { return (k >> i & 1) != 0 ? s[i] : src.b[i]; });
}

// Bytes outside the mask are not written, so they may lie past the output.
inline void _mm512_mask_storeu_epi8(void *p, __mmask64 k, __m512i v) {
    auto *d = static_cast<uint8_t *>(p);
    for (size_t i = 0; i < 64; i++)
        if ((k >> i & 1) != 0) d[i] = v.b[i];
}

inline __m512i _mm512_setzero_si512() {
    return avx512_model::bytewise([](size_t) { return 0; });
}
inline __m512i _mm512_set1_epi8(char x) {
    return avx512_model::bytewise([&](size_t) { return static_cast<uint8_t>(x); });
}
inline __m512i _mm512_set1_epi32(int x) {
    __m512i r;
    for (size_t i = 0; i < 16; i++) std::memcpy(r.b + 4 * i, &x, 4);
    return r;
}
inline __m512i _mm512_set1_epi64(long long x) {
    __m512i r;
    for (size_t i = 0; i < 8; i++) std::memcpy(r.b + 8 * i, &x, 8);
    return r;
}

inline __m512i _mm512_add_epi8(__m512i a, __m512i b) {
    return avx512_model::bytewise([&](size_t i) { return a.b[i] + b.b[i]; });
}
inline __m512i _mm512_sub_epi8(__m512i a, __m512i b) {
    return avx512_model::bytewise([&](size_t i) { return a.b[i] - b.b[i]; });
}
inline __m512i _mm512_or_si512(__m512i a, __m512i b) {
    return avx512_model::bytewise([&](size_t i) { return a.b[i] | b.b[i]; });
}

// Bit i of k set gives all-ones in byte i.
inline __m512i _mm512_movm_epi8(__mmask64 k) {
    return avx512_model::bytewise([&](size_t i) { return (k >> i & 1) != 0 ? 0xFF : 0; });
}

// The bitwise operators that GCC and clang give their vector types.
inline __m512i operator&(__m512i a, __m512i b) {
    return avx512_model::bytewise([&](size_t i) { return a.b[i] & b.b[i]; });
}
inline __m512i operator|(__m512i a, __m512i b) { return _mm512_or_si512(a, b); }
inline __m512i &operator|=(__m512i &a, __m512i b) { return a = a | b; }
inline __m512i operator~(__m512i a) {
    return avx512_model::bytewise([&](size_t i) { return ~a.b[i]; });
}

// Each result bit is bit (a, b, c) of imm, for the bits a, b, c at its place.
inline __m512i _mm512_ternarylogic_epi32(__m512i a, __m512i b, __m512i c, int imm) {
    return avx512_model::bytewise([&](size_t i) {
        unsigned r = 0;
        for (int bit = 0; bit < 8; bit++) {
            unsigned at = (a.b[i] >> bit & 1) << 2 | (b.b[i] >> bit & 1) << 1 | (c.b[i] >> bit & 1);
            r |= (static_cast<unsigned>(imm) >> at & 1) << bit;
        }
        return r;
    });
}

inline __mmask64 _mm512_movepi8_mask(__m512i v) {
    __mmask64 k = 0;
    for (size_t i = 0; i < 64; i++) k |= static_cast<__mmask64>(v.b[i] >> 7) << i;
    return k;
}
inline __mmask64 _mm512_test_epi8_mask(__m512i a, __m512i b) {
    __mmask64 k = 0;
    for (size_t i = 0; i < 64; i++) k |= __mmask64{(a.b[i] & b.b[i]) != 0} << i;
    return k;
}

// vpermb: each byte of the result is the byte of a that idx names (6 bits).
inline __m512i _mm512_permutexvar_epi8(__m512i idx, __m512i a) {
    return avx512_model::bytewise([&](size_t i) { return a.b[idx.b[i] & 63]; });
}
// vpermt2b: 7 bits of the index choose among the 128 bytes of a, then b.
inline __m512i _mm512_permutex2var_epi8(__m512i a, __m512i idx, __m512i b) {
    return avx512_model::bytewise(
        [&](size_t i) { return (idx.b[i] & 64) != 0 ? b.b[idx.b[i] & 63] : a.b[idx.b[i] & 63]; });
}

// vpmultishiftqb: each byte is the 8 bits of its own quadword of x from the
// bit that the control byte names (6 bits), wrapping round the quadword.
inline __m512i _mm512_multishift_epi64_epi8(__m512i control, __m512i x) {
    return avx512_model::bytewise([&](size_t i) {
        uint64_t q = avx512_model::lane64(x, i / 8);
        unsigned s = control.b[i] & 63;
        return (q >> s | (s == 0 ? 0 : q << (64 - s))) & 0xFF;
    });
}

// vpmaddubsw: unsigned bytes of a times signed bytes of b, pairs added with
// signed saturation.
inline __m512i _mm512_maddubs_epi16(__m512i a, __m512i b) {
    __m512i r;
    for (size_t i = 0; i < 32; i++) {
        int s = a.b[2 * i] * static_cast<int8_t>(b.b[2 * i]) + a.b[2 * i + 1] * static_cast<int8_t>(b.b[2 * i + 1]);
        s = s > INT16_MAX ? INT16_MAX : s < INT16_MIN ? INT16_MIN : s;
        avx512_model::set16(r, i, static_cast<int16_t>(s));
    }
    return r;
}
// vpmaddwd: signed 16-bit products, pairs added into 32 bits.
inline __m512i _mm512_madd_epi16(__m512i a, __m512i b) {
    __m512i r;
    for (size_t i = 0; i < 16; i++) {
        int64_t s = int64_t{avx512_model::lane16(a, 2 * i)} * avx512_model::lane16(b, 2 * i) +
                    int64_t{avx512_model::lane16(a, 2 * i + 1)} * avx512_model::lane16(b, 2 * i + 1);
        avx512_model::set32(r, i, static_cast<int32_t>(static_cast<uint32_t>(s)));
    }
    return r;
}

// vpcompressb: the bytes of a that k selects, in order, then zeros.
inline __m512i _mm512_maskz_compress_epi8(__mmask64 k, __m512i a) {
    __m512i r = _mm512_setzero_si512();
    size_t n = 0;
    for (size_t i = 0; i < 64; i++)
        if ((k >> i & 1) != 0) r.b[n++] = a.b[i];
    return r;
}
