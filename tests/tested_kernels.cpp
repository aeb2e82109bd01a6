// SPDX-License-Identifier: MIT
// The kernels that the tests and the fuzzers run.
#include "tested_kernels.h"

#include "lib/kernel_table.h"

#if defined(__x86_64__)
extern const kernel kernel_avx512_model;
#endif

const std::vector<const kernel *> &tested_kernels() {
    // Built once, on the first call, and const from then on, so callers can keep the returned
    // reference.
    static const std::vector<const kernel *> all = [] {
        std::vector<const kernel *> v(kernels, kernels + kernel_count);
#if defined(__x86_64__)
        v.push_back(&kernel_avx512_model);
#endif
        return v;
    }();
    return all;
}

std::string tested_kernel_name(size_t i) {
    // Table entries come first, so index kernel_count is the appended model; i must be below
    // tested_kernels().size().
    return std::string(tested_kernels()[i]->name) + (i < kernel_count ? "" : "_model");
}
