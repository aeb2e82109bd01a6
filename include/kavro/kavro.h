/* libkavro: base64 encoding, and lenient decoding of base64 as it is found
 * in mail, logs and URLs, whole or a chunk at a time.
 *
 * Encoding gives standard base64 (RFC 4648 alphabet, "=" padding) as one
 * unbroken text. Decoding never rejects its input:
 *   - bytes up to 0x20 (white space and control characters) and bytes above
 *     0x7F are skipped; 0x7F counts as the digit "A" (0);
 *   - "-" and "[" count as "+" (62), "]" as "/" (63);
 *   - "%XX" escapes stand for the character they encode; after the "%",
 *     white space is skipped and at most two characters are read as a
 *     hexadecimal number, and reading goes on two characters after the "%";
 *     an escape that gives no number, or gives 0, ends the data;
 *   - a plain "=", "_" or NUL ends the data; everything after it is ignored;
 *   - any other character outside the alphabet counts as 0;
 *   - padding is never needed.
 *
 * Thread safety: every function may be called from several threads at once
 * on different states. The vector kernel is chosen on the first call of
 * any function, once, safely from any number of threads. A state belongs to
 * one thread at a time.
 *
 * Memory: only kavro_encode and kavro_decode allocate (with malloc). The
 * chunk, finish and dump functions write into the caller's buffers, which
 * must have the room that the room functions give; they never fail.
 */
#ifndef KAVRO_KAVRO_H
#define KAVRO_KAVRO_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define KAVRO_API
#elif defined(KAVRO_BUILDING)
#define KAVRO_API __attribute__((visibility("default")))
#else
#define KAVRO_API
#endif

#define KAVRO_VERSION_MAJOR 0
#define KAVRO_VERSION_MINOR 2
#define KAVRO_VERSION_PATCH 2
#define KAVRO_VERSION_STRING "0.2.2"
/* MAJOR * 10000 + MINOR * 100 + PATCH, for comparisons in #if. */
#define KAVRO_VERSION_NUMBER (KAVRO_VERSION_MAJOR * 10000 + KAVRO_VERSION_MINOR * 100 + KAVRO_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the library in use, as KAVRO_VERSION_STRING gives it. */
KAVRO_API const char *kavro_version(void);

/* The name of the kernel chosen for this CPU: "avx512vbmi2", "avx2",
 * "neon" or "scalar". */
KAVRO_API const char *kavro_kernel(void);

/* ---- Whole buffers -------------------------------------------------- */

/* Encodes or decodes a whole buffer into a new one from malloc (release it
 * with free), holding the result followed by one NUL that its length does
 * not count.
 *
 * len is in and out. On entry, a null len or a negative *len means that in
 * is a NUL-terminated string; otherwise *len is its length, and 0 is a real
 * length. On success *len (if len is not null) receives the result's
 * length.
 *
 * Returns null with errno set to ENOMEM if memory cannot be had; the length
 * is then left as it was. */
KAVRO_API char *kavro_encode(const void *in, int64_t *len);
KAVRO_API unsigned char *kavro_decode(const void *in, int64_t *len);

/* ---- Chunks ---------------------------------------------------------
 *
 * A stream split anywhere and fed piece by piece through a chunk function,
 * then once through its finish function, gives exactly the bytes of the
 * whole-buffer function. States start zeroed ({0}) and hold no pointers:
 * they may be copied, and need no release. */

typedef struct kavro_encoder {
    unsigned char held[2]; /* up to two bytes that do not yet make a group */
    unsigned char count;
} kavro_encoder;

/* Room that kavro_encode_chunk needs for n more input bytes: 4 for every 3,
 * rounded up. kavro_encode_finish needs KAVRO_ENCODE_FINISH_ROOM. */
#define KAVRO_ENCODE_ROOM(n) (((size_t)(n) + 2) / 3 * 4)
#define KAVRO_ENCODE_FINISH_ROOM 4
KAVRO_API size_t kavro_encode_room(size_t n);

/* Encodes in[0, n) into out and returns the number of characters written.
 * Writes no NUL. */
KAVRO_API size_t kavro_encode_chunk(kavro_encoder *e, const void *in, size_t n, char *out);
/* Writes the last partial group with its padding: 0 or 4 characters.
 * Afterwards the state is zeroed and can start a new stream. */
KAVRO_API size_t kavro_encode_finish(kavro_encoder *e, char *out);

typedef struct kavro_decoder {
    unsigned phase;         /* digits taken so far, modulo 4 */
    unsigned last;          /* the last digit's value */
    unsigned char ended;    /* an end mark was read */
    unsigned char carried;  /* bytes in carry */
    unsigned char carry[6]; /* the tail of a "%" escape cut by the chunk's end */
} kavro_decoder;

/* Room that kavro_decode_chunk (and kavro_decode_finish) needs for n more
 * text bytes: 3 for every 4, and 64 bytes that the vector kernels may
 * write past the result. */
#define KAVRO_DECODE_ROOM(n) (((size_t)(n) + 12) / 4 * 3 + 64)
KAVRO_API size_t kavro_decode_room(size_t n);

/* Decodes text in[0, n) into out and returns the number of bytes written.
 * Once an end mark has been read, every further chunk gives nothing. */
KAVRO_API size_t kavro_decode_chunk(kavro_decoder *d, const void *in, size_t n, unsigned char *out);
/* Settles a "%" escape still open at the end of the text; out needs
 * kavro_decode_room(0). */
KAVRO_API size_t kavro_decode_finish(kavro_decoder *d, unsigned char *out);
/* Whether an end mark has been read: no further text can change the
 * result, so a caller may stop reading. */
KAVRO_API int kavro_decode_ended(const kavro_decoder *d);

/* ---- Hex listing -----------------------------------------------------
 *
 * Lines of 16 bytes: each byte as two lower-case hexadecimal digits and a
 * space, two more spaces, then the bytes as characters ("." for any byte
 * outside 0x20-0x7E) and a line feed; 67 characters a line. A short last
 * line keeps the hexadecimal columns at their full width. No offsets. */

typedef struct kavro_dump {
    unsigned char partial[16]; /* the start of a line that the next piece ends */
    unsigned char held;
} kavro_dump;

/* Room that kavro_dump_format needs for n more bytes; kavro_dump_finish
 * needs KAVRO_DUMP_FINISH_ROOM. */
#define KAVRO_DUMP_LINE 67
#define KAVRO_DUMP_ROOM(n) (((size_t)(n) + 15) / 16 * KAVRO_DUMP_LINE)
#define KAVRO_DUMP_FINISH_ROOM KAVRO_DUMP_LINE
KAVRO_API size_t kavro_dump_room(size_t n);

/* Formats the whole lines that in[0, n) completes and returns the number
 * of characters written; the bytes of an unfinished line are kept. */
KAVRO_API size_t kavro_dump_format(kavro_dump *d, const void *in, size_t n, char *out);
/* Writes the short last line, if any, and zeroes the state. */
KAVRO_API size_t kavro_dump_finish(kavro_dump *d, char *out);

#ifdef __cplusplus
}
#endif

#endif
