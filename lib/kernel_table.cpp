// SPDX-License-Identifier: MIT
// The kernel table, best first, and the one choice made from it.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "kavro/kavro.h"
#include "kernel_table.h"

#define KAVRO_KERNEL_ENTRY(folder) &kernel_##folder,
const kernel *const kernels[] = {KAVRO_EACH_KERNEL(KAVRO_KERNEL_ENTRY)};
#undef KAVRO_KERNEL_ENTRY
const size_t kernel_count = sizeof kernels / sizeof kernels[0];

// Threads that race on the first call all make the same choice and store the
// same pointer, so a plain atomic suffices; it needs no C++ runtime, which
// a library called from C should not pull in.
std::atomic<const kernel *> chosen_kernel{nullptr};

namespace {

// Whether KAVRO_KERNEL named a kernel that this program lacks or this CPU
// cannot run: the scalar kernel runs then, and kavro_kernel() says so.
std::atomic<bool> forcing_failed{false};

const kernel *best_supported() {
    for (const kernel *candidate : kernels)
        if (candidate->supported()) return candidate;
    return &kernel_scalar;
}

// The kernel KAVRO_KERNEL names, read once here; null where it is unset or
// empty, the scalar kernel where it names none that can run.
const kernel *forced_kernel() {
    const char *name = std::getenv("KAVRO_KERNEL");
    if (name == nullptr || *name == '\0') return nullptr;
    for (const kernel *candidate : kernels)
        if (std::strcmp(candidate->name, name) == 0 && candidate->supported()) return candidate;
    forcing_failed.store(true, std::memory_order_relaxed);
    return &kernel_scalar;
}

}  // namespace

const kernel &choose_kernel() {
#if defined(__x86_64__) || defined(__i386__)
    // The C runtime sets up what the feature checks read in a constructor of
    // its own; a caller's constructor may come first.
    __builtin_cpu_init();
#endif
    const kernel *k = forced_kernel();
    if (k == nullptr) k = best_supported();
    chosen_kernel.store(k, std::memory_order_release);
    return *k;
}

const char *kavro_kernel() {
    const char *name = active_kernel().name;
    return forcing_failed.load(std::memory_order_relaxed) ? "scalar (KAVRO_KERNEL names no kernel this CPU runs)"
                                                          : name;
}

const char *kavro_version() { return KAVRO_VERSION_STRING; }
