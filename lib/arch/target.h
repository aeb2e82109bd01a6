// SPDX-License-Identifier: MIT
// How a kernel states the instructions it needs: once, as a list, from
// which both its functions' target attribute and its run-time check are
// made. A kernel file defines
//
//   #define KAVRO_FEATURES(FIRST, NEXT) FIRST(avx2) NEXT(bmi) ...
//
// marks every function that uses them KAVRO_WIDE, and checks the CPU with
// KAVRO_CPU_HAS(). The rest of the program, and everything that the file
// includes, is built for the baseline instruction set: a template or inline
// function from a header keeps the baseline code it was defined with, so
// the linker cannot hand a wide copy of it to baseline callers.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#if defined(KAVRO_INSTRUCTION_MODEL)
// The tests build a kernel over a software model of its instructions: plain
// baseline code, which runs on any CPU.
#define KAVRO_WIDE
#define KAVRO_CPU_HAS() true
#else
#define KAVRO_TARGET_FIRST(f) #f
#define KAVRO_TARGET_NEXT(f) "," #f
#define KAVRO_WIDE __attribute__((target(KAVRO_FEATURES(KAVRO_TARGET_FIRST, KAVRO_TARGET_NEXT))))

#define KAVRO_CHECK_FIRST(f) cpu_has_##f()
#define KAVRO_CHECK_NEXT(f) &&cpu_has_##f()
#define KAVRO_CPU_HAS() (KAVRO_FEATURES(KAVRO_CHECK_FIRST, KAVRO_CHECK_NEXT))
#endif

// One check for each feature that a kernel may name. __builtin_cpu_supports
// also checks, through xgetbv, that the operating system saves the wider
// registers; F16C, which it cannot name in every compiler, is read from
// CPUID itself (it needs no register state of its own beyond AVX's).
namespace {

#define KAVRO_BUILTIN_CHECK(f) \
    inline bool cpu_has_##f() { return __builtin_cpu_supports(#f); }
KAVRO_BUILTIN_CHECK(ssse3)
KAVRO_BUILTIN_CHECK(popcnt)
KAVRO_BUILTIN_CHECK(avx)
KAVRO_BUILTIN_CHECK(avx2)
KAVRO_BUILTIN_CHECK(bmi)
KAVRO_BUILTIN_CHECK(bmi2)
KAVRO_BUILTIN_CHECK(fma)
KAVRO_BUILTIN_CHECK(avx512f)
KAVRO_BUILTIN_CHECK(avx512bw)
KAVRO_BUILTIN_CHECK(avx512vl)
KAVRO_BUILTIN_CHECK(avx512vbmi)
KAVRO_BUILTIN_CHECK(avx512vbmi2)
#undef KAVRO_BUILTIN_CHECK

inline bool cpu_has_f16c() {
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_F16C) != 0 && cpu_has_avx();
}

}  // namespace
