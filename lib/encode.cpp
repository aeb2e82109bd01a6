// SPDX-License-Identifier: MIT
// Encoding: the whole-buffer and chunk functions, the scalar code around a
// kernel's whole groups, and the last group's padding.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec_with.h"
#include "encode_general.h"
#include "kavro/kavro.h"
#include "kernel_table.h"
#include "tables.h"

// The state's size and alignment are part of the ABI: later fields go in
// its reserved room.
static_assert(sizeof(kavro_encoder) == 32 && alignof(kavro_encoder) == alignof(uint64_t));

size_t encode_chunk_with(const kernel &k, kavro_encoder *e, const uint8_t *in, size_t n, char *out) {
    if (k.encode_short != nullptr) return k.encode_short(e, in, n, out);
    return encode_chunk_general(k, e, in, n, out);
}

namespace {

using chunk_fn = size_t (*)(kavro_encoder *e, const uint8_t *in, size_t n, char *out);

[[gnu::noinline]] size_t encode_chunk_chosen(kavro_encoder *e, const uint8_t *in, size_t n, char *out) {
    return encode_chunk_general(active_kernel(), e, in, n, out);
}

size_t encode_chunk_choosing(kavro_encoder *e, const uint8_t *in, size_t n, char *out);

// The chosen kernel's chunk encoder, its own where it has one; until the
// first call chooses it, the function that does. Every thread that races
// on it stores the same pointer.
std::atomic<chunk_fn> chunk_entry{encode_chunk_choosing};

size_t encode_chunk_choosing(kavro_encoder *e, const uint8_t *in, size_t n, char *out) {
    const kernel &k = active_kernel();
    const chunk_fn f = k.encode_short != nullptr ? k.encode_short : encode_chunk_chosen;
    chunk_entry.store(f, std::memory_order_relaxed);
    return f(e, in, n, out);
}

}  // namespace

size_t kavro_encode_chunk(kavro_encoder *e, const void *in, size_t n, char *out) {
    // One jump to the chosen kernel's own path.
    return chunk_entry.load(std::memory_order_relaxed)(e, static_cast<const uint8_t *>(in), n, out);
}

size_t kavro_encode_finish(kavro_encoder *e, char *out) {
    // The four characters are made whatever is held, and go to out, or where
    // nothing is held to a scratch buffer: nothing may be written past the
    // count returned. (Measured against masks and one jump, or a pointer
    // chosen without one, this is the quickest on short strings.)
    const unsigned count = e->count, b0 = e->held[0], b1 = count > 1 ? e->held[1] : 0;
    char group[4] = {0, 0, count > 1 ? base64_alphabet[(b1 & 15) << 2] : '=', '='};
    std::memcpy(group, base64_pair + size_t{2} * (b0 << 4 | b1 >> 4), 2);
    char scratch[4];
    std::memcpy(count > 0 ? out : scratch, group, 4);
    *e = kavro_encoder{};  // ready for the next stream
    return count > 0 ? 4 : 0;
}

char *encode_with(const kernel &k, const void *in, size_t n, size_t *out_len, resize_fn resize) {
    if (n > KAVRO_ENCODE_ROOM_MAX) {  // the text would not fit in a size_t
        errno = EOVERFLOW;
        return nullptr;
    }
    size_t size = KAVRO_ENCODE_ROOM(n) + 1;  // and its NUL
    auto *buf = static_cast<char *>(resize != nullptr ? resize(nullptr, size) : std::malloc(size));
    if (buf == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    const auto *bytes = static_cast<const uint8_t *>(in);
    size_t used = 0;
    // Padding and all in one call.
    const bool whole = k.encode_whole != nullptr && n - 1 < short_max;
    if (whole) used = k.encode_whole(bytes, n, buf);
    if (!whole) {
        kavro_encoder e{};
        used = encode_chunk_with(k, &e, bytes, n, buf);
        used += kavro_encode_finish(&e, buf + used);
    }
    buf[used] = '\0';
    if (out_len != nullptr) *out_len = used;
    return buf;
}

char *kavro_encode(const void *in, size_t n, size_t *out_len) { return encode_with(active_kernel(), in, n, out_len); }

size_t kavro_encode_room(size_t n) { return KAVRO_ENCODE_ROOM(n); }
