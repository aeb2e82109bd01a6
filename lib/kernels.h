// The kernels built into this program.
#pragma once

#include "kernel.h"

extern const kernel kernel_scalar;
// The scalar kernel's loops, for the drivers to call directly on inputs too
// short for a vector kernel.
size_t scalar_encode(const uint8_t *in, size_t n, char *out);
size_t scalar_decode(const uint8_t *in, size_t n, uint8_t **out, decode_state *st);
#if defined(__x86_64__)
extern const kernel kernel_avx2;
extern const kernel kernel_avx512;
extern const kernel kernel_ssse3;
#endif
#if defined(__aarch64__)
extern const kernel kernel_neon;
#endif
