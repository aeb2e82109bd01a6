// SPDX-License-Identifier: MIT
// The instructions of the AVX-512 kernel, which its short paths share: the
// choice of the kernel gates both.
// AVX-512 F switches on FMA and F16C in some compilers; every processor with
// it has both, and checking them keeps the statement true.
#pragma once

#define KAVRO_FEATURES(FIRST, NEXT) \
    FIRST(avx2)                     \
    NEXT(bmi)                       \
    NEXT(bmi2)                      \
    NEXT(popcnt) NEXT(fma) NEXT(f16c) NEXT(avx512f) NEXT(avx512bw) NEXT(avx512vl) NEXT(avx512vbmi) NEXT(avx512vbmi2)
#include "lib/arch/target.h"
