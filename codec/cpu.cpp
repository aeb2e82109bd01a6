#include "cpu.h"

#if defined(__x86_64__)
// __builtin_cpu_supports also checks, through xgetbv, that the OS saves the
// YMM and ZMM registers.
bool cpu_has_avx2() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}

bool cpu_has_avx512vbmi2() {
    return cpu_has_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2");
}
#else
bool cpu_has_avx2() { return false; }
bool cpu_has_avx512vbmi2() { return false; }
#endif
