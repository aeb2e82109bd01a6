// SPDX-License-Identifier: MIT
// Decoding: the whole-buffer and chunk functions, and the scalar steps for
// what a kernel leaves: escapes, end marks, and an escape split between pieces.
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec_with.h"
#include "decode_general.h"
#include "decode_step.h"
#include "kavro/kavro.h"
#include "kernel_table.h"
#include "tables.h"

// The state's size and alignment are part of the ABI: later fields go in
// its reserved room.
static_assert(sizeof(kavro_decoder) == 64 && alignof(kavro_decoder) == alignof(uint64_t));

namespace {

// Settles an escape still open at the end of the text, out of line as the
// general decoder is.
[[gnu::noinline]] size_t finish_carry(kavro_decoder *d, uint8_t *out) {
    uint8_t *const start = out;
    decode_carry(kernel_scalar, d, nullptr, 0, true, out);
    *d = kavro_decoder{};
    return static_cast<size_t>(out - start);
}

// A fresh stream's short piece goes first to one direct call that takes its
// plain digits: most short strings are nothing else, or end with padding.
// A kernel with a chunk path of its own takes every piece.
inline bool takes_short(const kavro_decoder *d, size_t n) {
    return n - 1 < short_text - 1 && (d->phase | d->carried | d->ended) == 0;
}

// Plain digits and skipped bytes, up to the first byte of another kind.
inline size_t decode_short_scalar(const kernel &k, kavro_decoder *d, const uint8_t *in, size_t n, uint8_t *out) {
    decode_state st{0, d->last};
    uint8_t *o = out;
    const size_t used = scalar_decode(in, n, &o, &st);
    if (settle_short(d, in, n, used, st.phase, st.last)) return decode_chunk_from(k, d, in + used, n - used, o, out);
    return static_cast<size_t>(o - out);
}

}  // namespace

size_t decode_chunk_with(const kernel &k, kavro_decoder *d, const uint8_t *in, size_t n, uint8_t *out) {
    if (k.decode_chunk != nullptr) return k.decode_chunk(d, in, n, out);
    if (takes_short(d, n)) return decode_short_scalar(k, d, in, n, out);
    return decode_chunk_from(k, d, in, n, out, out);
}

namespace {

// With the kernel still to be chosen, which takes a call: out of line, so
// that the public function is two jumps.
[[gnu::noinline]] size_t decode_chunk_choosing(kavro_decoder *d, const uint8_t *in, size_t n, uint8_t *out) {
    return decode_chunk_with(active_kernel(), d, in, n, out);
}

}  // namespace

size_t kavro_decode_chunk(kavro_decoder *d, const void *in, size_t n, unsigned char *out) {
    const auto *text = static_cast<const uint8_t *>(in);
    // The chosen kernel's own chunk path at once, where it has one.
    const kernel *k = chosen_kernel.load(std::memory_order_acquire);
    if (k != nullptr && k->decode_chunk != nullptr) return k->decode_chunk(d, text, n, out);
    return decode_chunk_choosing(d, text, n, out);
}

size_t kavro_decode_finish(kavro_decoder *d, uint8_t *out) {
    if (d->carried > 0 && !d->ended) return finish_carry(d, out);
    *d = kavro_decoder{};  // ready for the next stream
    return 0;
}

// 3 bytes for every 4 characters and a NUL always fit.
static_assert(decoded_bound(SIZE_MAX) < SIZE_MAX);

namespace {

uint8_t *allocate(resize_fn resize, size_t size) {
    auto *buf = static_cast<uint8_t *>(resize != nullptr ? resize(nullptr, size) : std::malloc(size));
    if (buf == nullptr) errno = ENOMEM;
    return buf;
}

// Up to this length the bound is kept rather than shrunk: it exceeds the
// result by 192 bytes at most, and a second call to the allocator costs
// more than the decoding.
constexpr size_t short_whole = 256;

}  // namespace

uint8_t *decode_with(const kernel &k, const void *in, size_t n, size_t *out_len, resize_fn resize) {
    uint8_t *buf = allocate(resize, decoded_bound(n) + 1);
    if (buf == nullptr) return nullptr;
    kavro_decoder d{};
    size_t used = decode_chunk_with(k, &d, static_cast<const uint8_t *>(in), n, buf);
    used += kavro_decode_finish(&d, buf + used);
    buf[used] = 0;
    if (out_len != nullptr) *out_len = used;
    if (n <= short_whole) return buf;
    // A buffer that cannot be shrunk still holds the result.
    void *shrunk = resize != nullptr ? resize(buf, used + 1) : std::realloc(buf, used + 1);
    return shrunk != nullptr ? static_cast<uint8_t *>(shrunk) : buf;
}

unsigned char *kavro_decode(const void *in, size_t n, size_t *out_len) {
    return decode_with(active_kernel(), in, n, out_len);
}

size_t kavro_decode_room(size_t n) { return KAVRO_DECODE_ROOM(n); }

int kavro_decode_ended(const kavro_decoder *d) { return d->ended != 0 ? 1 : 0; }
