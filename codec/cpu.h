// What this CPU and its operating system support. Compiled for the baseline
// instruction set, so it is safe to call anywhere.
#pragma once

bool cpu_has_avx2();
// AVX-512 F, BW, VBMI and VBMI2, with the ZMM state enabled by the OS.
bool cpu_has_avx512vbmi2();
