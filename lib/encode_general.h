// SPDX-License-Identifier: MIT
// The general chunk encoder, defined in encode.cpp: a kernel's bulk loop and
// the scalar steps around it, for any state. A kernel whose short path takes
// a fresh stream's short pieces itself hands every other piece here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavro/kavro.h"
#include "lib/kernel.h"

size_t encode_chunk_general(const kernel &k, kavro_encoder *e, const uint8_t *in, size_t n, char *out);
