// SPDX-License-Identifier: MIT
// The SSSE3 kernel VEX-encoded, for processors with AVX but not AVX2
// (Sandy Bridge, Ivy Bridge, Bulldozer): its three-operand forms need none
// of the register copies that SSSE3's two-operand ones make, and its loads
// fold into the instructions that use them unaligned.
#define KAVRO_FEATURES(FIRST, NEXT) FIRST(avx)
#include "lib/arch/vector/codec_128.h"

// Four vector blocks to one of the pair table a step: the best of the
// shapes measured here.
const kernel kernel_avx = {"avx", supported, encode<4, 1>, decode, format_lines_ssse3, nullptr, nullptr, nullptr};
