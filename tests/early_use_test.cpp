// SPDX-License-Identifier: MIT
// The library used from a constructor that runs as early as a program's own
// can (priority 101, the first one not reserved), before anything else of
// the C runtime has asked about the processor: the kernel it chooses then is
// kept for the rest of the run, so it must be the best one all the same.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kavro/kavro.h"
#include "lib/kernel_table.h"

namespace {

// Constant-initialised, so that no later constructor overwrites it.
const char *early_choice = nullptr;

[[gnu::constructor(101)]] void use_early() { early_choice = kavro_kernel(); }

}  // namespace

TEST(EarlyUse, ChoosesTheBestKernelTheCpuHas) {
    if (const char *forced = std::getenv("KAVRO_KERNEL"); forced != nullptr && *forced != '\0')
        GTEST_SKIP() << "KAVRO_KERNEL forces the choice";
    const kernel *best = &kernel_scalar;
    for (size_t i = 0; i < kernel_count; i++)
        if (kernels[i]->supported()) {
            best = kernels[i];
            break;
        }
    ASSERT_NE(early_choice, nullptr);
    EXPECT_STREQ(early_choice, best->name);
    EXPECT_STREQ(kavro_kernel(), best->name);
}
