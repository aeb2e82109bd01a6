// Public interface of the base64 codec.
//
// Both functions take the input and an optional in/out length. On entry a
// missing length pointer or a negative length means the input is a
// NUL-terminated string. On success the length receives the output length.
// The result is a new buffer from buffer_alloc (release it with buffer_free)
// holding the output followed by one NUL that the length does not count.
// On allocation failure the result is null and errno is ENOMEM.
#pragma once

#include <cstdint>

char *base64_encode(const void *in, int64_t *len);
uint8_t *base64_decode(const void *in, int64_t *len);
