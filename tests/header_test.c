/* SPDX-License-Identifier: MIT */
/* The test of the public header from C. */
/* The public header from C99: the states' fixed size and alignment, and the
 * room macros as constant expressions that never wrap, on this target's
 * size_t, and equal to their functions. */
#include <kavro/kavro.h>
#include <stdio.h>

/* A static assertion in C99: an array of -1 elements does not compile. */
#define HEADER_ASSERT(name, ok) typedef char name[(ok) ? 1 : -1]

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
static unsigned char decoded[KAVRO_DECODE_ROOM(8)];

int main(void) {
    const size_t ns[] = {0, 1, 16, 17, KAVRO_DUMP_ROOM_MAX, KAVRO_DUMP_ROOM_MAX + 1, KAVRO_ENCODE_ROOM_MAX,
                         KAVRO_ENCODE_ROOM_MAX + 1, SIZE_MAX};
    int failures = 0;
    for (size_t i = 0; i < sizeof ns / sizeof ns[0]; i++) {
        size_t n = ns[i];
        if (KAVRO_ENCODE_ROOM(n) != kavro_encode_room(n) || KAVRO_DECODE_ROOM(n) != kavro_decode_room(n) ||
            KAVRO_DUMP_ROOM(n) != kavro_dump_room(n)) {
            fprintf(stderr, "a room macro differs from its function for %zu\n", n);
            failures++;
        }
    }
    kavro_decoder d = {0};
    size_t got = kavro_decode_chunk(&d, "SGk=", 4, decoded);
    got += kavro_decode_finish(&d, decoded + got);
    if (got != 2 || decoded[0] != 'H' || decoded[1] != 'i') {
        fprintf(stderr, "decoding from C\n");
        failures++;
    }
    return failures == 0 ? 0 : 1;
}
