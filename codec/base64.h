// Public interface of the base64 codec: whole buffers, and chunks of a
// stream.
#pragma once

#include <cstddef>
#include <cstdint>

// Whole buffers. Both take the input and an optional in/out length. On entry
// a missing length pointer or a negative length means the input is a
// NUL-terminated string. On success the length receives the output length.
// The result is a new buffer from malloc (release it with free) holding the
// output followed by one NUL that the length does not count. On allocation
// failure the result is null, errno is ENOMEM, and the encoder leaves the
// length untouched.
char *base64_encode(const void *in, int64_t *len);
uint8_t *base64_decode(const void *in, int64_t *len);

// Chunks. A stream split anywhere, fed through the chunk function piece by
// piece and then through the finish function, gives exactly the bytes of the
// whole-buffer function. The state starts zeroed ({}); the caller supplies
// every output buffer, and nothing is allocated.

// Up to two input bytes that do not yet make a whole group.
struct base64_encoder {
    uint8_t held[2];
    uint8_t count;
};

// Room that base64_encode_chunk needs for n more input bytes.
constexpr size_t base64_encode_room(size_t n) { return (n + 2) / 3 * 4; }
// Returns the number of characters written to out.
size_t base64_encode_chunk(base64_encoder *e, const uint8_t *in, size_t n, char *out);
// The last partial group with its padding: 0 or 4 characters.
size_t base64_encode_finish(base64_encoder *e, char *out);

// The digit phase and last value, an end mark once seen, and the tail of a
// "%" escape whose number lies past the end of the chunk so far (runs of
// white space in it kept as one space, which reads the same).
struct base64_decoder {
    unsigned phase;
    unsigned last;
    bool ended;
    uint8_t carried;
    uint8_t carry[6];
};

// Room that base64_decode_chunk (and finish) needs for n more text bytes,
// the vector kernels' store slack included.
constexpr size_t base64_decode_room(size_t n) { return (n + 12) / 4 * 3 + 64; }
// Returns the number of bytes written to out. Once an end mark has been
// read, every further chunk gives nothing.
size_t base64_decode_chunk(base64_decoder *d, const uint8_t *in, size_t n, uint8_t *out);
// Settles an escape still open at the end of the text.
size_t base64_decode_finish(base64_decoder *d, uint8_t *out);
