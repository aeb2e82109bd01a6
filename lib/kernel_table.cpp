// SPDX-License-Identifier: MIT
// The kernel table, best first, and the one choice made from it.
#include <atomic>

#include "kavro/kavro.h"
#include "kernel_table.h"

const kernel *const kernels[] = {
#if defined(__x86_64__)
    &kernel_avx512, &kernel_avx2, &kernel_avx, &kernel_ssse3,
#endif
#if defined(__aarch64__)
    &kernel_neon,
#endif
    &kernel_scalar,
};
const size_t kernel_count = sizeof kernels / sizeof kernels[0];

// Threads that race on the first call all make the same choice and store the
// same pointer, so a plain atomic suffices; it needs no C++ runtime, which
// a library called from C should not pull in.
std::atomic<const kernel *> chosen_kernel{nullptr};

const kernel &choose_kernel() {
#if defined(__x86_64__) || defined(__i386__)
    // The C runtime sets up what the feature checks read in a constructor of
    // its own; a caller's constructor may come first.
    __builtin_cpu_init();
#endif
    const kernel *k = &kernel_scalar;
    for (const kernel *candidate : kernels) {
        if (candidate->supported()) {
            k = candidate;
            break;
        }
    }
    chosen_kernel.store(k, std::memory_order_release);
    return *k;
}

const char *kavro_kernel() { return active_kernel().name; }

const char *kavro_version() { return KAVRO_VERSION_STRING; }
