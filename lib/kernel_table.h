// SPDX-License-Identifier: MIT
// The kernels built into this program, their table best first, and the one
// chosen from it for this CPU.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kavro/kavro.h"
#include "kernel.h"

// Declared here so that each kernel's definition has external linkage.
extern const kernel kernel_scalar;
// The scalar kernel's loops, for the drivers to call directly on inputs too
// short for a vector kernel.
size_t scalar_encode(const uint8_t *in, size_t n, char *out);
size_t scalar_decode(const uint8_t *in, size_t n, uint8_t **out, decode_state *st);
#if defined(__x86_64__)
extern const kernel kernel_avx2;
extern const kernel kernel_avx512;
extern const kernel kernel_avx;
extern const kernel kernel_ssse3;
#endif
#if defined(__aarch64__)
extern const kernel kernel_neon;
#endif

// Every kernel built into this program, best first; the scalar one is last
// and always supported.
extern const kernel *const kernels[];
extern const size_t kernel_count;

// The best kernel this CPU supports, chosen on first use. The test of an
// earlier choice is inline: short inputs feel the cost of a call.
extern std::atomic<const kernel *> chosen_kernel;
const kernel &choose_kernel();
inline const kernel &active_kernel() {
    const kernel *k = chosen_kernel.load(std::memory_order_acquire);
    return k != nullptr ? *k : choose_kernel();
}
