// SPDX-License-Identifier: MIT
// The kernels that the tests and the fuzzers run: every one built in, then,
// on x86-64, the AVX-512 kernel over the software model of its
// instructions (tests/avx512_model), which runs on any x86-64 CPU.
#pragma once

#include <string>
#include <vector>

#include "lib/kernel.h"

const std::vector<const kernel *> &tested_kernels();

// The kernel's own name, with "_model" after the modelled one's.
std::string tested_kernel_name(size_t i);
