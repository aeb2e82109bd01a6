// What this CPU and its operating system support. Compiled for the baseline
// instruction set, so it is safe to call anywhere. Each check covers every
// instruction-set flag that its kernel file is compiled with (CMakeLists.txt).
#pragma once

// AVX2, BMI1, BMI2 and POPCNT.
bool cpu_has_avx2();
// The above and AVX-512 F, BW, VL, VBMI and VBMI2, with the ZMM state
// enabled by the OS.
bool cpu_has_avx512vbmi2();
