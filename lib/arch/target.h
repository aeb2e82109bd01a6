// How a kernel states the instructions it needs: once, as a list, from
// which both its functions' target attribute and its run-time check are
// made. A kernel file defines
//
//   #define KAVRO_FEATURES(FIRST, NEXT) FIRST("avx2") NEXT("bmi") ...
//
// marks every function that uses them KAVRO_WIDE, and checks the CPU with
// KAVRO_CPU_HAS(). The rest of the program, and everything that the file
// includes, is built for the baseline instruction set: a template or inline
// function from a header keeps the baseline code it was defined with, so
// the linker cannot hand a wide copy of it to baseline callers.
#pragma once

#define KAVRO_TARGET_FIRST(f) f
#define KAVRO_TARGET_NEXT(f) "," f
#define KAVRO_WIDE __attribute__((target(KAVRO_FEATURES(KAVRO_TARGET_FIRST, KAVRO_TARGET_NEXT))))

// __builtin_cpu_supports also checks, through xgetbv, that the operating
// system saves the wider registers.
#define KAVRO_CHECK_FIRST(f) __builtin_cpu_supports(f)
#define KAVRO_CHECK_NEXT(f) &&__builtin_cpu_supports(f)
#define KAVRO_CPU_HAS() (KAVRO_FEATURES(KAVRO_CHECK_FIRST, KAVRO_CHECK_NEXT))
