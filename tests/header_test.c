/* SPDX-License-Identifier: MIT */
/* The test of the public header from C. */
/* The public header from C99 and C++: the states' fixed size and alignment,
 * and the room macros as constant expressions that never wrap, on this
 * target's size_t, and equal to their functions. The build compiles it with
 * every warning that a macro could set off, as errors, with each compiler
 * it finds. */
#include <kavro/kavro.h>
#include <stdio.h>

/* A static assertion in C99: an array of -1 elements does not compile. */
/* NOLINTNEXTLINE(bugprone-macro-parentheses): name is the type's name */
#define HEADER_ASSERT(name, ok) typedef char name[(ok) ? 1 : -1]
#ifdef __cplusplus
#define ZEROED \
    {}
#else
#define ZEROED \
    { 0 }
#endif

struct after_u64 {
    char c;
    uint64_t s;
};
struct after_encoder {
    char c;
    kavro_encoder s;
};
struct after_decoder {
    char c;
    kavro_decoder s;
};
struct after_dump {
    char c;
    kavro_dump s;
};
HEADER_ASSERT(encoder_size, sizeof(kavro_encoder) == 32);
HEADER_ASSERT(decoder_size, sizeof(kavro_decoder) == 64);
HEADER_ASSERT(dump_size, sizeof(kavro_dump) == 32);
HEADER_ASSERT(encoder_align, offsetof(struct after_encoder, s) == offsetof(struct after_u64, s));
HEADER_ASSERT(decoder_align, offsetof(struct after_decoder, s) == offsetof(struct after_u64, s));
HEADER_ASSERT(dump_align, offsetof(struct after_dump, s) == offsetof(struct after_u64, s));

/* Constant expressions: 1,100,000,000 bytes make 4,606,250,000 characters
 * of dump, which a 32-bit size_t cannot hold. */
HEADER_ASSERT(dump_room, KAVRO_DUMP_ROOM(1100000000) == (SIZE_MAX > 0xFFFFFFFFu ? 4606250000u : SIZE_MAX));
HEADER_ASSERT(encode_room_max, KAVRO_ENCODE_ROOM(KAVRO_ENCODE_ROOM_MAX) == SIZE_MAX - 3);
HEADER_ASSERT(encode_room_past, KAVRO_ENCODE_ROOM(KAVRO_ENCODE_ROOM_MAX + 1) == SIZE_MAX);
HEADER_ASSERT(dump_room_past, KAVRO_DUMP_ROOM(KAVRO_DUMP_ROOM_MAX + 1) == SIZE_MAX);
HEADER_ASSERT(decode_room_top, KAVRO_DECODE_ROOM(SIZE_MAX) == SIZE_MAX / 4 * 3 + 9);
HEADER_ASSERT(rooms_past_size_max,
              KAVRO_ENCODE_ROOM(UINTMAX_MAX) == SIZE_MAX &&
                  KAVRO_DECODE_ROOM(UINTMAX_MAX) == (SIZE_MAX < UINTMAX_MAX ? SIZE_MAX : SIZE_MAX / 4 * 3 + 9) &&
                  KAVRO_DUMP_ROOM(UINTMAX_MAX) == SIZE_MAX);
HEADER_ASSERT(decode_finish_room, KAVRO_DECODE_FINISH_ROOM >= 1);

/* Buffers sized for a constant 0, the finishing rooms that they hold. */
static unsigned char decode_tail[KAVRO_DECODE_ROOM(0)];
static char encode_tail[KAVRO_ENCODE_ROOM(0) + KAVRO_ENCODE_FINISH_ROOM];
static char dump_tail[KAVRO_DUMP_ROOM(0u) + KAVRO_DUMP_FINISH_ROOM];
static unsigned char decode_finish[KAVRO_DECODE_FINISH_ROOM];
static unsigned char decoded[KAVRO_DECODE_ROOM(8)];

/* Every macro for constants of every kind and size, as a static
 * initializer, which takes constant expressions alone. */
#define EACH_CONSTANT(X)                                                                                          \
    X(0)                                                                                                          \
    X(0u) X(0ul) X(1) X(2) X(3) X(4) X(5) X(15) X(16) X(17) X('\0') X(sizeof(int)) X(KAVRO_DUMP_ROOM_MAX)         \
        X(KAVRO_DUMP_ROOM_MAX + 1) X(KAVRO_ENCODE_ROOM_MAX) X(KAVRO_ENCODE_ROOM_MAX + 1) X(KAVRO_DECODE_ROOM_MAX) \
            X(SIZE_MAX) X(UINTMAX_MAX)
struct rooms {
    uintmax_t n;
    size_t encode, decode, dump;
};
#define ROOMS(n) {n, KAVRO_ENCODE_ROOM(n), KAVRO_DECODE_ROOM(n), KAVRO_DUMP_ROOM(n)},
static const struct rooms constant_rooms[] = {EACH_CONSTANT(ROOMS)};

int main(void) {
    const size_t ns[] = {0,
                         1,
                         16,
                         17,
                         KAVRO_DUMP_ROOM_MAX,
                         KAVRO_DUMP_ROOM_MAX + 1,
                         KAVRO_ENCODE_ROOM_MAX,
                         KAVRO_ENCODE_ROOM_MAX + 1,
                         SIZE_MAX};
    int failures = 0;
    /* Indexes and messages as C++98 takes them too. */
    for (unsigned i = 0; i < sizeof ns / sizeof ns[0]; i++) {
        size_t n = ns[i];
        if (KAVRO_ENCODE_ROOM(n) != kavro_encode_room(n) || KAVRO_DECODE_ROOM(n) != kavro_decode_room(n) ||
            KAVRO_DUMP_ROOM(n) != kavro_dump_room(n)) {
            fprintf(stderr, "a room macro differs from its function for the size at %u\n", i);
            failures++;
        }
    }
    for (unsigned i = 0; i < sizeof constant_rooms / sizeof constant_rooms[0]; i++) {
        const struct rooms r = constant_rooms[i];
        /* Past SIZE_MAX (a 32-bit size_t) the rooms are SIZE_MAX. */
        const int fits = !(SIZE_MAX - r.n > SIZE_MAX);
        const size_t n = fits ? r.n : 0;
        if (r.encode != (fits ? kavro_encode_room(n) : SIZE_MAX) ||
            r.decode != (fits ? kavro_decode_room(n) : SIZE_MAX) || r.dump != (fits ? kavro_dump_room(n) : SIZE_MAX)) {
            fprintf(stderr, "a room macro of the constant at %u differs from its function\n", i);
            failures++;
        }
    }
    kavro_decoder d = ZEROED;
    size_t got = kavro_decode_chunk(&d, "SGk=", 4, decoded);
    got += kavro_decode_finish(&d, decoded + got);
    if (got != 2 || decoded[0] != 'H' || decoded[1] != 'i') {
        fprintf(stderr, "decoding\n");
        failures++;
    }
    /* The finishing rooms: an escape left open gives its one byte there,
     * and a short line keeps its 16 hexadecimal columns. */
    kavro_encoder e = ZEROED;
    kavro_dump s = ZEROED;
    if (kavro_decode_chunk(&d, "QUJ%  4", 7, decode_tail) != 2 || kavro_decode_finish(&d, decode_finish) != 1 ||
        kavro_encode_chunk(&e, "a", 1, encode_tail) != 0 || kavro_encode_finish(&e, encode_tail) != 4 ||
        kavro_dump_format(&s, "a", 1, dump_tail) != 0 || kavro_dump_finish(&s, dump_tail) != 16 * 3 + 2 + 1 + 1) {
        fprintf(stderr, "finishing\n");
        failures++;
    }
    return failures == 0 ? 0 : 1;
}
