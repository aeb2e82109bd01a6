#pragma once

#include <cstddef>

// Writes all n bytes to fd, resuming after short writes and interruptions.
// Returns false with errno set on failure.
bool write_all(int fd, const void *data, size_t n);
