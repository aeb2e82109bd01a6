// SPDX-License-Identifier: MIT
// kavro_kernel() as a program sees it under the environment and the CPU its
// test gives it:
//   kernel_name_test EXPECTED
// or, with no argument, whether KAVRO_KERNEL names the kernel that runs,
// for a run of tests that cannot ask in its own process (forced_kernel.h).
#include <cstdio>
#include <cstring>

#include "forced_kernel.h"
#include "kavro/kavro.h"

int main(int argc, char **argv) {
    if (argc == 1) return forced_kernel_status();
    if (argc != 2) return 2;
    const char *name = kavro_kernel();
    std::printf("%s\n", name);
    return std::strcmp(name, argv[1]) == 0 ? 0 : 1;
}
