// The kernel table, best first, and the one choice made from it.
#include "kernels.h"

const kernel *const kernels[] = {
#if defined(__x86_64__)
    &kernel_avx512,
    &kernel_avx2,
#endif
#if defined(__aarch64__)
    &kernel_neon,
#endif
    &kernel_scalar,
};
const size_t kernel_count = sizeof kernels / sizeof kernels[0];

const kernel &active_kernel() {
    static const kernel &chosen = []() -> const kernel & {
        for (const kernel *k : kernels)
            if (k->supported()) return *k;
        return kernel_scalar;
    }();
    return chosen;
}
