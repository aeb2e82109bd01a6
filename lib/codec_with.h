// SPDX-License-Identifier: MIT
// The codec and the dump driven by a given kernel: what the public functions
// run with the chosen one, and what the tests and benchmarks run with each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavro/kavro.h"
#include "kernel.h"

// The whole-buffer functions allocate with malloc and shrink with realloc,
// or with `resize` where a test gives one: resize(nullptr, size) allocates.
using resize_fn = void *(*)(void *p, size_t size);
char *encode_with(const kernel &k, const void *in, size_t n, size_t *out_len, resize_fn resize = nullptr);
uint8_t *decode_with(const kernel &k, const void *in, size_t n, size_t *out_len, resize_fn resize = nullptr);
size_t encode_chunk_with(const kernel &k, kavro_encoder *e, const uint8_t *in, size_t n, char *out);
size_t decode_chunk_with(const kernel &k, kavro_decoder *d, const uint8_t *in, size_t n, uint8_t *out);
size_t dump_format_with(const kernel &k, kavro_dump *d, const uint8_t *in, size_t n, char *out);
