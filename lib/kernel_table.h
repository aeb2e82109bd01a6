// SPDX-License-Identifier: MIT
// The kernels built into this program, their table best first, and the one
// chosen from it for this CPU.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kavro/kavro.h"
#include "kernel.h"
#include "lib/kernel_list.h"

// Declared here so that each kernel's definition has external linkage.
#define KAVRO_DECLARE_KERNEL(folder) extern const kernel kernel_##folder;
KAVRO_EACH_KERNEL(KAVRO_DECLARE_KERNEL)
#undef KAVRO_DECLARE_KERNEL
// The scalar kernel's loops, for the drivers to call directly on inputs too
// short for a vector kernel.
size_t scalar_encode(const uint8_t *in, size_t n, char *out);
size_t scalar_decode(const uint8_t *in, size_t n, uint8_t **out, decode_state *st);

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
