// The kernels built into this program.
#pragma once

#include "kernel.h"

extern const kernel kernel_scalar;
#if defined(__x86_64__)
extern const kernel kernel_avx2;
extern const kernel kernel_avx512;
extern const kernel kernel_ssse3;
#endif
#if defined(__aarch64__)
extern const kernel kernel_neon;
#endif
