// SPDX-License-Identifier: MIT
// The AVX-512 kernel's short paths (struct kernel), defined in short.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavro/kavro.h"
#include "lib/kernel.h"

size_t avx512_encode_short(kavro_encoder *e, const uint8_t *in, size_t n, char *out);
size_t avx512_encode_whole(const uint8_t *in, size_t n, char *out);
size_t avx512_decode_chunk(kavro_decoder *d, const uint8_t *in, size_t n, uint8_t *out);
