// SPDX-License-Identifier: MIT
// A test program's forced kernel, checked once before its first test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "forced_kernel.h"

namespace {

class forced_kernel_check : public ::testing::Environment {
    void SetUp() override {
        if (int status = forced_kernel_status(); status != 0) std::exit(status);
    }
};

// Registered before main runs: gtest_main owns main.
[[maybe_unused]] ::testing::Environment *const check = ::testing::AddGlobalTestEnvironment(new forced_kernel_check);

}  // namespace
