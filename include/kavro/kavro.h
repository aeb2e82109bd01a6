/* SPDX-License-Identifier: MIT */
/* libkavro: base64 encoding, and lenient decoding of base64 as it is found
 * in mail, logs and URLs, whole or a chunk at a time.
 *
 * Encoding gives standard base64 (RFC 4648 alphabet, "=" padding) as one
 * unbroken text. Decoding never rejects its input:
 *   - bytes 0x01 to 0x20 (white space and control characters) and bytes
 *     above 0x7F are skipped; 0x7F counts as the digit "A" (0);
 *   - "-" and "[" count as "+" (62), "]" as "/" (63);
 *   - "%XX" escapes stand for the character they encode; after the "%",
 *     white space is skipped and at most two characters are read as a
 *     hexadecimal number, and reading goes on at the third character after
 *     the "%";
 *     an escape that gives no number, or gives 0, ends the data;
 *   - a plain "=", "_" or NUL ends the data; everything after it is ignored;
 *   - any other character outside the alphabet counts as 0;
 *   - padding is never needed.
 * The kavro tool also drops a first line that starts with "begin-": that
 * rule is the tool's alone, and kavro_decode reads such a line as text.
 * The manual page kavro(3) states these rules in full.
 *
 * Thread safety: every function may be called from several threads at once
 * on different states. The vector kernel is chosen on the first call of
 * any function, once, safely from any number of threads. A state belongs to
 * one thread at a time.
 *
 * Memory: only kavro_encode and kavro_decode allocate (with malloc); they
 * are the only functions that can fail, and say so by returning null. The
 * chunk, finish and dump functions write into the caller's buffers, which
 * must have the room that the room functions give; they never fail, and
 * write nothing past the bytes whose count they return.
 *
 * Sizes never wrap. Each room function returns exactly the room that its
 * comment states, or SIZE_MAX where that number does not fit in a size_t
 * (no buffer can be so large, and malloc(SIZE_MAX) fails); no room is ever
 * SIZE_MAX itself, so the two cannot be confused. Each KAVRO_*_ROOM(n)
 * macro gives the same value as its function, for any integer n from 0 to
 * UINTMAX_MAX, as a constant expression where n is one: the exact room for
 * n up to its KAVRO_*_ROOM_MAX, and SIZE_MAX above it, on 32-bit targets
 * too. The macros evaluate n more than once.
 *
 * Buffers: an input may be null where its length is 0. Decoding may be
 * done in place: kavro_decode_chunk may be given out == in (a buffer that
 * holds the text and has the room for its output); with every kernel the
 * output never overtakes text not yet read. The room is
 * kavro_decode_room(n) from in, which for a piece under 36 bytes can reach
 * past its text: an escape cut at the end of the piece before is decoded
 * with it, so the piece can give up to two bytes more than its length.
 * Consecutive pieces of one buffer may therefore be decoded in place only
 * where each one's room lies within its own piece; a room that lies within
 * the buffer but reaches into the next piece overwrites that piece before
 * it is read. kavro_decode_finish writes at most KAVRO_DECODE_FINISH_ROOM
 * bytes, and a chunk and the finish call after it write no more than the
 * chunk's room together: in place, finish may be given out + the chunk's
 * count, within the chunk's room. No other
 * output may overlap the input of the same call (no partial overlap, no
 * out at another place inside in, no encoding or dump in place), or a
 * state. Too little room, a null state or another null pointer, or
 * overlapping buffers other than these are undefined behaviour: nothing in
 * the library can detect them.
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

/* The name of the kernel chosen for this CPU, a string that lives as long
 * as the program: one of those that kavro(3) lists, "scalar" where the CPU
 * has the instructions of no other. Each kernel is chosen only where the
 * CPU has its every instruction. Never fails.
 *
 * Every build, release ones included, lets the environment variable
 * KAVRO_KERNEL force a kernel by that name: it is read once, at the first
 * call of any function that converts or of this one. Where it names a
 * kernel that the library lacks or the CPU cannot run, the scalar kernel
 * runs instead and this returns "scalar (KAVRO_KERNEL names no kernel this
 * CPU runs)", which is how a program tells a failed forcing. Unset or
 * empty, it forces nothing. The output is the same with every kernel. */
KAVRO_API const char *kavro_kernel(void);

/* ---- Whole buffers -------------------------------------------------- */

/* Encodes or decodes in[0, n) into a new buffer from malloc (release it
 * with free), holding the result followed by one NUL that its length does
 * not count, and stores the result's length in *out_len (unless out_len is
 * null). n is the input's length, whatever bytes it holds: a NUL in it is
 * data to the encoder and an end mark to the decoder, as in a chunk.
 *
 * On failure they return null with errno set, leave *out_len as it was
 * and hold no memory:
 *   - ENOMEM: memory could not be had;
 *   - EOVERFLOW (kavro_encode alone): the text and its NUL would take more
 *     than SIZE_MAX bytes, which happens for n above KAVRO_ENCODE_ROOM_MAX.
 * kavro_decode's result always fits. When kavro_decode cannot shrink its
 * buffer to the result, it returns the buffer as it is: that is a success,
 * and the result and *out_len are the same. */
KAVRO_API char *kavro_encode(const void *in, size_t n, size_t *out_len);
KAVRO_API unsigned char *kavro_decode(const void *in, size_t n, size_t *out_len);

/* ---- Chunks ---------------------------------------------------------
 *
 * A stream split anywhere and fed piece by piece through a chunk function,
 * then once through its finish function, gives exactly the bytes of the
 * whole-buffer function. Every finish function leaves its state as a
 * zeroed one, ready for the next stream.
 *
 * States: start each one zeroed (= {0} in C, {} in C++, or memset). They
 * hold no pointers: they may be copied, and need no release. Their fields
 * are the library's own, to be zeroed, copied and passed, never read or
 * set. Their size and alignment stay fixed, so that later versions can put
 * new fields in the reserved room without changing the ABI: kavro_encoder
 * and kavro_dump take 32 bytes and kavro_decoder 64, each aligned as a
 * uint64_t is in a structure (8 bytes on most targets, 4 on 32-bit x86). */

/* The room macros' common parts, written so that no warning flag finds
 * fault with them for any constant n, 0 included, or any unsigned n, in C
 * and in C++11 or later (in C++98 n goes through a static_cast, which
 * -Wuseless-cast faults where n is a size_t; a signed n that is no
 * constant converts as any signed value does, which -Wsign-conversion
 * reports): n as a uintmax_t and as a size_t without a cast that C++ warns
 * of (C style, or to what may be n's own type); and SIZE_MAX for an n past the macro's
 * KAVRO_*_ROOM_MAX, where the room would not fit in a size_t. n > max is
 * tested as n - 1 - max, which wraps for every n up to max, falling below
 * UINTMAX_MAX - max: no constant is compared with 0, which -Wtype-limits
 * faults. */
#if defined(__cplusplus) && __cplusplus >= 201103L
extern "C++" constexpr size_t kavro_size_(uintmax_t n) { return n; }
#define KAVRO_SIZE_(n) kavro_size_(n)
#elif defined(__cplusplus)
#define KAVRO_SIZE_(n) (static_cast<size_t>(n))
#else
#define KAVRO_SIZE_(n) ((size_t)(n))
#endif
#define KAVRO_ROOM_OR_SIZE_MAX_(n, max, room) \
    ((n) + UINTMAX_C(0) - 1u - (max) < UINTMAX_MAX - (max) ? SIZE_MAX : (room))

typedef struct kavro_encoder {
    unsigned char held[2]; /* up to two bytes that do not yet make a group */
    unsigned char count;
    unsigned char reserved[5];
    uint64_t reserved_words[3];
} kavro_encoder;

/* Room that kavro_encode_chunk needs for n more input bytes: 4 for every 3,
 * rounded up; SIZE_MAX for n above KAVRO_ENCODE_ROOM_MAX, whose text would
 * not fit in memory (split such an input). kavro_encode_finish needs
 * KAVRO_ENCODE_FINISH_ROOM. */
#define KAVRO_ENCODE_ROOM_MAX (SIZE_MAX / 4 * 3)
#define KAVRO_ENCODE_ROOM(n) KAVRO_ROOM_OR_SIZE_MAX_(n, KAVRO_ENCODE_ROOM_MAX, (KAVRO_SIZE_(n) + 2) / 3 * 4)
#define KAVRO_ENCODE_FINISH_ROOM 4
KAVRO_API size_t kavro_encode_room(size_t n);

/* Encodes in[0, n) into out and returns the number of characters written.
 * Writes no NUL. */
KAVRO_API size_t kavro_encode_chunk(kavro_encoder *e, const void *in, size_t n, char *out);
/* Writes the last partial group with its padding: 0 or 4 characters.
 * Afterwards the state is as new. */
KAVRO_API size_t kavro_encode_finish(kavro_encoder *e, char *out);

typedef struct kavro_decoder {
    uint32_t phase;         /* digits taken so far, modulo 4 */
    uint32_t last;          /* the last digit's value */
    unsigned char ended;    /* an end mark was read */
    unsigned char carried;  /* bytes in carry */
    unsigned char carry[6]; /* the tail of a "%" escape cut by the chunk's end */
    uint64_t reserved_words[6];
} kavro_decoder;

/* Room that kavro_decode_chunk needs for n more text bytes: 3 for every 4
 * and 9 more, for a partial group and the tail of an escape carried from
 * the chunk before; no kernel writes past the result. kavro_decode_finish
 * needs KAVRO_DECODE_FINISH_ROOM. It fits in a size_t for every n, so
 * KAVRO_DECODE_ROOM_MAX is SIZE_MAX, and only an n wider than a size_t
 * (on 32-bit targets) can be past it. KAVRO_DECODE_SLACK, once the
 * kernels' extra room, is 0 and stays only so that older sources build. */
#define KAVRO_DECODE_SLACK 0
#define KAVRO_DECODE_FINISH_ROOM 1
#define KAVRO_DECODE_ROOM_MAX SIZE_MAX
#if SIZE_MAX < UINTMAX_MAX
#define KAVRO_DECODE_ROOM(n) KAVRO_ROOM_OR_SIZE_MAX_(n, KAVRO_DECODE_ROOM_MAX, KAVRO_SIZE_(n) / 4 * 3 + 9)
#else
#define KAVRO_DECODE_ROOM(n) (KAVRO_SIZE_(n) / 4 * 3 + 9)
#endif
KAVRO_API size_t kavro_decode_room(size_t n);

/* Decodes text in[0, n) into out and returns the number of bytes written.
 * Once an end mark has been read, every further chunk of the stream gives
 * nothing. out may be in itself (decoding in place), or must not overlap
 * in at all. */
KAVRO_API size_t kavro_decode_chunk(kavro_decoder *d, const void *in, size_t n, unsigned char *out);
/* Settles a "%" escape still open at the end of the text (out needs
 * KAVRO_DECODE_FINISH_ROOM: an open escape gives at most one digit) and
 * returns the number of bytes written.
 * Afterwards the state is as new. */
KAVRO_API size_t kavro_decode_finish(kavro_decoder *d, unsigned char *out);
/* Whether an end mark has been read in this stream: no further text can
 * change the result, so a caller may stop reading and finish. */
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
    unsigned char reserved[7];
    uint64_t reserved_words[1];
} kavro_dump;

/* Room that kavro_dump_format needs for n more bytes: 67 for every 16,
 * rounded up; SIZE_MAX for n above KAVRO_DUMP_ROOM_MAX, whose lines would
 * not fit in memory (about a quarter of SIZE_MAX: 1,025,663,824 bytes on a
 * 32-bit target; split such an input). kavro_dump_finish needs
 * KAVRO_DUMP_FINISH_ROOM. */
#define KAVRO_DUMP_LINE 67
#define KAVRO_DUMP_ROOM_MAX (SIZE_MAX / KAVRO_DUMP_LINE * 16)
#define KAVRO_DUMP_ROOM(n) KAVRO_ROOM_OR_SIZE_MAX_(n, KAVRO_DUMP_ROOM_MAX, (KAVRO_SIZE_(n) + 15) / 16 * KAVRO_DUMP_LINE)
#define KAVRO_DUMP_FINISH_ROOM KAVRO_DUMP_LINE
KAVRO_API size_t kavro_dump_room(size_t n);

/* Formats the whole lines that in[0, n) completes and returns the number
 * of characters written; the bytes of an unfinished line are kept. */
KAVRO_API size_t kavro_dump_format(kavro_dump *d, const void *in, size_t n, char *out);
/* Writes the short last line, if any, and returns its length. Afterwards
 * the state is as new. */
KAVRO_API size_t kavro_dump_finish(kavro_dump *d, char *out);

#ifdef __cplusplus
}
#endif

#endif
