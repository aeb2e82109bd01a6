// SPDX-License-Identifier: MIT
// The SSSE3 kernel VEX-encoded, for processors with AVX but not AVX2
// (Sandy Bridge, Ivy Bridge, Bulldozer): its three-operand forms need none
// of the register copies that SSSE3's two-operand ones make, and its loads
// fold into the instructions that use them unaligned.
#define KAVRO_FEATURES(FIRST, NEXT) FIRST(avx)
#include "lib/arch/vector/codec_128.h"

const kernel kernel_avx = {"avx", supported, encode, decode, format_lines_ssse3, nullptr, nullptr, nullptr};
