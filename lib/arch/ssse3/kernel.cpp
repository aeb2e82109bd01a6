// SPDX-License-Identifier: MIT
// SSSE3, for x86-64 processors without AVX (Atom-class cores, older
// servers, virtual machines that hide AVX).
#define KAVRO_FEATURES(FIRST, NEXT) FIRST(ssse3)
#include "lib/arch/vector/codec_128.h"

const kernel kernel_ssse3 = {"ssse3", supported, encode, decode, format_lines_ssse3, nullptr, nullptr, nullptr};
