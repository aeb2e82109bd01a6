// SPDX-License-Identifier: MIT
// SSSE3, for x86-64 processors without AVX (Atom-class cores, older
// servers, virtual machines that hide AVX).
#define KAVRO_FEATURES(FIRST, NEXT) FIRST(ssse3)
#include "lib/arch/vector/codec_128.h"

// Six vector blocks to one of the pair table a step: the best of the shapes
// measured here, with the register copies that two-operand forms make.
const kernel kernel_ssse3 = {"ssse3", supported, encode<6, 1>, decode, format_lines_ssse3, nullptr, nullptr, nullptr};
