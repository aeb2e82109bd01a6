#include <cerrno>
#include <cstdint>

#include "base64.h"
#include "buffer.h"
#include "decode_step.h"
#include "input_length.h"
#include "kernel.h"
#include "kernels.h"
#include "percent_escape.h"
#include "tables.h"

namespace {

// Input taken between two prefaults of the output buffer.
constexpr size_t slice = size_t{4} << 20;

// The decoding loop. With size set, buf is a buffer_alloc buffer of that
// size, and its pages are made present a slice ahead of the output: cheaper
// than a fault a page, and never more than the output really needs.
size_t decode(const kernel &k, const uint8_t *in, size_t n, uint8_t *buf, size_t size) {
    decode_state st{0, 0};
    uint8_t *out = buf;
    size_t i = 0, end = size != 0 ? 0 : n;  // the kernels stop at end
    while (i < n) {
        if (i >= end) {
            end = n - i < slice ? n : i + slice;
            auto from = static_cast<size_t>(out - buf), to = from + decoded_bound(end - i) + decode_slack;
            buffer_prefault(buf, from, to < size ? to : size);
        }
        i += k.decode(in + i, end - i, &out, &st);
        i += kernel_scalar.decode(in + i, end - i, &out, &st);  // what the kernel left
        if (i >= n) break;
        // The scalar step: one character that the kernel left, with every rule.
        int c = in[i];
        if (c == '=' || c == '_') break;
        if (c == '%') {
            if (!read_percent_escape(in + i + 1, n - i - 1, &c)) break;
            i += 3;  // past the "%" and two more, however many the number used
        } else {
            i++;
        }
        if (c == 0) break;
        if (c <= 0x20 || c > 0x7F) continue;
        accept_digit(st, base64_digit[c], out);
    }
    *out = 0;
    return static_cast<size_t>(out - buf);
}

}  // namespace

size_t base64_decode_into(const kernel &k, const uint8_t *in, size_t n, uint8_t *buf) {
    return decode(k, in, n, buf, 0);
}

uint8_t *base64_decode_with(const kernel &k, const void *input, int64_t *len) {
    size_t n = input_length(input, len);
    size_t bound = decoded_bound(n);
    if (bound > SIZE_MAX - 1 - decode_slack) {
        errno = ENOMEM;
        return nullptr;
    }
    size_t size = bound + 1 + decode_slack;
    auto *buf = static_cast<uint8_t *>(buffer_alloc(size));
    if (buf == nullptr) return nullptr;
    size_t used = decode(k, static_cast<const uint8_t *>(input), n, buf, size);
    if (len != nullptr) *len = static_cast<int64_t>(used);
    if (used + 1 != size) {
        auto *shrunk = static_cast<uint8_t *>(buffer_resize(buf, used + 1));
        if (shrunk == nullptr) {
            buffer_free(buf);
            return nullptr;
        }
        buf = shrunk;
    }
    return buf;
}

uint8_t *base64_decode(const void *in, int64_t *len) { return base64_decode_with(active_kernel(), in, len); }
