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
#include "decode_step.h"
#include "kavro/kavro.h"
#include "kernel_table.h"
#include "percent_escape.h"
#include "tables.h"

// The state's size and alignment are part of the ABI: later fields go in
// its reserved room.
static_assert(sizeof(kavro_decoder) == 64 && alignof(kavro_decoder) == alignof(uint64_t));

namespace {

// Below this many characters a vector kernel's set-up costs more than it
// saves: the scalar loop takes the whole text.
constexpr size_t short_text = 128;

// Decodes text[0, n) and returns the number of bytes used. Without `last`
// (more text may follow), it stops before an escape that is not settled.
size_t decode_text(const kernel &k, const uint8_t *in, size_t n, bool last, uint8_t *&out, kavro_decoder *d) {
    decode_state st{d->phase, d->last};
    size_t i = 0;
    while (i < n) {
        if (n - i >= short_text) i += k.decode(in + i, n - i, &out, &st);
        i += scalar_decode(in + i, n - i, &out, &st);  // what the kernel left
        if (i >= n) break;
        // The scalar step: one character that the kernel left, with every rule.
        int c = in[i];
        if (c == '=' || c == '_') {
            d->ended = true;
            break;
        }
        if (c == '%') {
            if (!last && !percent_escape_settled(in + i, n - i)) break;
            if (!read_percent_escape(in + i + 1, n - i - 1, &c)) {
                d->ended = true;
                break;
            }
            i += 3;  // past the "%" and two more, however many the number used
        } else {
            i++;
        }
        if (c == 0) {
            d->ended = true;
            break;
        }
        if (c <= 0x20 || c > 0x7F) continue;
        accept_digit(st, base64_digit[c], out);
    }
    d->phase = st.phase;
    d->last = st.last;
    return i < n ? i : n;
}

// Adds one byte to the tail of an open escape. Before the escape's number
// starts, a run of white space past the two characters that the escape
// always uses reads the same as one space, so the tail stays short.
void carry_byte(kavro_decoder *d, uint8_t c) {
    if (d->carried > 3 && is_escape_space(c) && is_escape_space(d->carry[d->carried - 1])) return;
    d->carry[d->carried++] = c;
}

// The text after a settled carry that is decoded with it, from a copy. The
// carry can give up to two bytes more than the chunk's bytes read so far;
// with these read too, what it gives is no more than was read, so that a
// chunk decoded in place is never written over before it is read.
constexpr size_t carry_ahead = 16;

// Decodes the carried tail once its escape has settled, followed by
// next[0, m) (m at most carry_ahead); whatever is left past a new unsettled
// escape stays carried.
void decode_carry(const kernel &k, kavro_decoder *d, const uint8_t *next, size_t m, bool last, uint8_t *&out) {
    uint8_t tail[sizeof d->carry + carry_ahead];
    size_t n = d->carried;
    std::memcpy(tail, d->carry, n);
    if (m > 0) std::memcpy(tail + n, next, m);  // next may be null where m is 0
    n += m;
    size_t used = decode_text(k, tail, n, last, out, d);
    d->carried = 0;
    if (!d->ended)
        for (size_t j = used; j < n; j++) carry_byte(d, tail[j]);
}

// Settles an escape still open at the end of the text, out of line as the
// general decoder is.
[[gnu::noinline]] size_t finish_carry(kavro_decoder *d, uint8_t *out) {
    uint8_t *const start = out;
    decode_carry(kernel_scalar, d, nullptr, 0, true, out);
    *d = kavro_decoder{};
    return static_cast<size_t>(out - start);
}

// The state after a fresh stream's short piece that needed no carry, in two
// whole words: finish reads single bytes of it next, and a load that meets
// several narrower stores, or a store and an older one around it, waits
// for them all to reach the cache instead of being forwarded.
inline void set_settled(kavro_decoder *d, unsigned phase, unsigned last, bool ended) {
    static_assert(offsetof(kavro_decoder, last) == 4 && offsetof(kavro_decoder, ended) == 8 &&
                  offsetof(kavro_decoder, carried) == 9 && offsetof(kavro_decoder, carry) == 10);
    // Nothing carried; the fields in their places on either byte order.
    constexpr bool little = std::endian::native == std::endian::little;
    const uint64_t words[2] = {little ? phase | uint64_t{last} << 32 : uint64_t{phase} << 32 | last,
                               little ? uint64_t{ended} : uint64_t{ended} << 56};
    std::memcpy(d, words, sizeof words);
}

// After a fresh stream's short piece whose plain digits took in[0, used),
// up to the first byte of another kind: settles the state, with the
// piece's `phase` and `last`, as ended where a plain end mark stopped it,
// and says whether the rest needs the general path. Whether the text ran
// out or met its padding is random from string to string: no branch on
// it, and the index is arithmetic, not a select, which compilers make a
// jump.
inline bool settle_short(kavro_decoder *d, const uint8_t *in, size_t n, size_t used, unsigned phase, unsigned last) {
    const bool stopped = used < n;
    const bool ended = stopped & is_end_mark(in[used - !stopped]);  // a digit where the text ran out
    set_settled(d, phase, last, ended);
    // One test, which is never true for plain strings: ended implies stopped.
    return static_cast<unsigned>(stopped) - static_cast<unsigned>(ended) != 0;
}

// Out of line, so that the short path's callers need no frame of their own.
[[gnu::noinline]] size_t decode_chunk_from(const kernel &k, kavro_decoder *d, const uint8_t *in, size_t n, uint8_t *out,
                                           const uint8_t *start) {
    if (n == 0) return static_cast<size_t>(out - start);  // in may be null
    size_t i = 0;
    while (!d->ended && d->carried > 0 && i < n) {
        while (i < n && !percent_escape_settled(d->carry, d->carried)) carry_byte(d, in[i++]);
        if (!percent_escape_settled(d->carry, d->carried)) break;
        const size_t m = n - i < carry_ahead ? n - i : carry_ahead;
        decode_carry(k, d, in + i, m, false, out);
        i += m;
    }
    if (!d->ended && d->carried == 0 && i < n) {
        i += decode_text(k, in + i, n - i, false, out, d);
        if (!d->ended)
            for (; i < n; i++) carry_byte(d, in[i]);
    }
    return static_cast<size_t>(out - start);
}

// A fresh stream's short piece goes first to one direct call that takes its
// plain digits: most short strings are nothing else, or end with padding.
inline bool takes_short(const kernel &k, const kavro_decoder *d, size_t n) {
    const size_t most = k.decode_short != nullptr ? short_max : short_text - 1;
    return n - 1 < most && (d->phase | d->carried | d->ended) == 0;
}

// Each out of line, so that the public function needs no frame of its own.
[[gnu::noinline]] size_t decode_short_piece(const kernel &k, kavro_decoder *d, const uint8_t *in, size_t n,
                                            uint8_t *out) {
    const short_decoded r = k.decode_short(in, n, out);
    // Where nothing was taken the phase stays 0, and at phase 0 the last
    // digit is never read: any digit value does. The index is arithmetic,
    // not a select, which compilers make a jump.
    const unsigned last = base64_class[in[r.used - (r.used != 0)]] & 63;
    if (settle_short(d, in, n, r.used, static_cast<unsigned>(r.used % 4), last))
        return decode_chunk_from(k, d, in + r.used, n - r.used, out + r.written, out);
    return r.written;
}

// Plain digits and skipped bytes, up to the first byte of another kind.
[[gnu::noinline]] size_t decode_short_scalar(const kernel &k, kavro_decoder *d, const uint8_t *in, size_t n,
                                             uint8_t *out) {
    decode_state st{0, d->last};
    uint8_t *o = out;
    const size_t used = scalar_decode(in, n, &o, &st);
    if (settle_short(d, in, n, used, st.phase, st.last)) return decode_chunk_from(k, d, in + used, n - used, o, out);
    return static_cast<size_t>(o - out);
}

inline size_t decode_short(const kernel &k, kavro_decoder *d, const uint8_t *in, size_t n, uint8_t *out) {
    return k.decode_short != nullptr ? decode_short_piece(k, d, in, n, out) : decode_short_scalar(k, d, in, n, out);
}

}  // namespace

size_t decode_chunk_with(const kernel &k, kavro_decoder *d, const uint8_t *in, size_t n, uint8_t *out) {
    if (takes_short(k, d, n)) return decode_short(k, d, in, n, out);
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
    // The chosen kernel's short path at once.
    const kernel *k = chosen_kernel.load(std::memory_order_acquire);
    if (k != nullptr && takes_short(*k, d, n)) return decode_short(*k, d, text, n, out);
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
