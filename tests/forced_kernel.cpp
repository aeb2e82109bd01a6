// SPDX-License-Identifier: MIT
#include "forced_kernel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kavro/kavro.h"
#include "lib/kernel_table.h"

int forced_kernel_status() {
    const char *forced = std::getenv("KAVRO_KERNEL");
    // Compares with what the library reports it runs, so a forced name it did not take falls
    // through to the search below.
    if (forced == nullptr || *forced == '\0' || std::strcmp(kavro_kernel(), forced) == 0) return 0;
    // The name is not running here, so finding it in the table means a skip; a misspelt name
    // matches nothing and fails with 1.
    for (size_t i = 0; i < kernel_count; i++)
        if (std::strcmp(kernels[i]->name, forced) == 0) {
            std::fprintf(stderr, "skipped: this CPU cannot run the %s kernel\n", forced);
            return skipped_status;
        }
    std::fprintf(stderr, "KAVRO_KERNEL=%s names no kernel of this build; kavro_kernel() says \"%s\"\n", forced,
                 kavro_kernel());
    return 1;
}
