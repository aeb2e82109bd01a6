// SPDX-License-Identifier: MIT
// Writing everything: a whole buffer to a descriptor, whatever the calls take.
#pragma once

#include <cstddef>

// How the bytes reach a descriptor: write_all, or in tests one that lags.
using write_fn = bool (*)(int fd, const void *data, size_t n);

// Writes all n bytes to fd, resuming after short writes and interruptions.
// Returns false with errno set on failure.
bool write_all(int fd, const void *data, size_t n);
