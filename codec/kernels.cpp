// The kernel table, best first, and the one choice made from it.
#include "kernel.h"
#include "kernel_scalar.h"

const kernel *const kernels[] = {&kernel_scalar};
const size_t kernel_count = sizeof kernels / sizeof kernels[0];

const kernel &active_kernel() {
    static const kernel &chosen = [] () -> const kernel & {
        for (const kernel *k : kernels)
            if (k->supported()) return *k;
        return kernel_scalar;
    }();
    return chosen;
}
