// The length convention shared by both codec functions.
#pragma once

#include <cstdint>
#include <cstring>

// A missing length or a negative one means a NUL-terminated input.
inline size_t input_length(const void *in, const int64_t *len) {
    if (len == nullptr || *len < 0) return std::strlen(static_cast<const char *>(in));
    return static_cast<size_t>(*len);
}
