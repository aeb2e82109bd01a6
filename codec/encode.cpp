/*
 * Encodes a whole buffer as base64. The allocating function sizes the result and calls the core,
 * which runs the given kernel, then the scalar one, then pads the tail, each from where the last
 * stopped.
 */
#include <cerrno>
#include <cstdint>

#include "base64.h"
#include "buffer.h"
#include "input_length.h"
#include "kernel.h"
#include "kernels.h"
#include "tables.h"

size_t base64_encode_into(const kernel &k, const uint8_t *in, size_t n, char *buf) {
    size_t used = k.encode(in, n, buf);
    // Three bytes make four characters, so this offset needs used to be a multiple of 3.
    used += kernel_scalar.encode(in + used, n - used, buf + used / 3 * 4);
    char *out = buf + used / 3 * 4;

    // The last one or two bytes, padded to a whole group.
    size_t rest = n - used;
    if (rest > 0) {
        // A lone 0x4D gives indices 19 and 16, hence "TQ==".
        unsigned b0 = in[used], b1 = rest > 1 ? in[used + 1] : 0;
        out[0] = base64_alphabet[b0 >> 2];
        out[1] = base64_alphabet[(b0 & 3) << 4 | b1 >> 4];
        out[2] = rest > 1 ? base64_alphabet[(b1 & 15) << 2] : '=';
        out[3] = '=';
        out += 4;
    }
    *out = '\0';
    return static_cast<size_t>(out - buf);
}

char *base64_encode_with(const kernel &k, const void *input, int64_t *len) {
    size_t n = input_length(input, len);
    // Keeps the size below from wrapping; n = 5 fills 9 of its 10 bytes.
    if (n / 3 > (SIZE_MAX - 6) / 4) {
        errno = ENOMEM;
        return nullptr;
    }
    auto *buf = static_cast<char *>(buffer_alloc_populated(4 * (n / 3) + 6));  // all of it is written
    if (buf == nullptr) return nullptr;
    size_t used = base64_encode_into(k, static_cast<const uint8_t *>(input), n, buf);
    if (len != nullptr) *len = static_cast<int64_t>(used);
    return buf;
}

char *base64_encode(const void *in, int64_t *len) { return base64_encode_with(active_kernel(), in, len); }
