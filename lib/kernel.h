// The codec's internal interface: the bulk loops of one instruction set.
//
// A kernel does only the easy middle of the work. The scalar code in
// encode.cpp and decode.cpp owns the edges: allocation, the encoder's last
// partial group and padding, and every decoder character that needs a rule
// of its own ("%" escapes and the end marks "=", "_" and NUL).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dump_lines.h"
#include "kavro/kavro.h"

// The decoder's phase, carried across kernels and scalar steps: the count of
// digits accepted so far modulo 4, and the last digit value, whose low bits
// belong to the next byte.
struct decode_state {
    unsigned phase;
    unsigned last;
};

struct kernel {
    const char *name;
    bool (*supported)();
    // Encodes whole 3-byte groups from in[0, n) into out and returns the
    // number of input bytes used, a multiple of 3; out receives 4 characters
    // for every 3 bytes. It may leave any tail to the caller.
    size_t (*encode)(const uint8_t *in, size_t n, char *out);
    // Decodes digits and skips skippable bytes from in[0, n), appending bytes
    // at *out and advancing it, and returns the number of input bytes used.
    // It stops before any byte of class_special and may stop earlier. It
    // writes only the bytes it appends, and each only once every input byte
    // up to its address has been read, so that *out may lie at in or before
    // it in the same buffer (decoding in place): the output never overtakes
    // text not yet read.
    size_t (*decode)(const uint8_t *in, size_t n, uint8_t **out, decode_state *st);
    // The hex listing's whole lines.
    format_lines_fn format_lines;
};

// Every kernel built into this program, best first; the scalar one is last
// and always supported.
extern const kernel *const kernels[];
extern const size_t kernel_count;

// The best kernel this CPU supports, chosen on first use. The test of an
// earlier choice is inline: short inputs feel the cost of a call.
extern std::atomic<const kernel *> chosen_kernel;
const kernel &choose_kernel();
inline const kernel &active_kernel() {
    const kernel *k = chosen_kernel.load(std::memory_order_acquire);
    return k != nullptr ? *k : choose_kernel();
}

// The most bytes that n characters of text can decode to: every 4 digits give 3.
constexpr size_t decoded_bound(size_t n) { return n / 4 * 3 + n % 4 * 3 / 4; }

// The codec driven by a given kernel: what the public functions run with
// the chosen one, and what the tests and benchmarks run with each. The
// whole-buffer functions allocate with malloc and shrink with realloc, or
// with `resize` where a test gives one: resize(nullptr, size) allocates.
using resize_fn = void *(*)(void *p, size_t size);
char *base64_encode_with(const kernel &k, const void *in, size_t n, size_t *out_len, resize_fn resize = nullptr);
uint8_t *base64_decode_with(const kernel &k, const void *in, size_t n, size_t *out_len, resize_fn resize = nullptr);
size_t base64_encode_chunk_with(const kernel &k, kavro_encoder *e, const uint8_t *in, size_t n, char *out);
size_t base64_decode_chunk_with(const kernel &k, kavro_decoder *d, const uint8_t *in, size_t n, uint8_t *out);
size_t dump_format_with(const kernel &k, kavro_dump *d, const uint8_t *in, size_t n, char *out);
