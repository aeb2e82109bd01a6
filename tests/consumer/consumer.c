/* SPDX-License-Identifier: MIT */
/* An outside C program that uses the installed library. */
/* An outside program built against the installed library: it decodes a
 * lenient sample whole and in pieces, and round-trips random bytes. */
#include <kavro/kavro.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

/* Globals of the program's own with the names of the library's internals:
 * the static library must not define them too. */
int kernels;
int kernel_count;
int kernel_scalar;
int kernel_avx2;

static void expect(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        failures++;
    }
}

int main(void) {
    /* Mail text: a CRLF line break, a byte above 0x7F, white space, an
     * escape and an end mark with more text after it. */
    const char text[] = "SGVs\r\nbG8s\x80IHdv%63m xk\tIQ==ignored";
    const char want[] = "Hello, world!";
    size_t len = 0;
    unsigned char *whole = kavro_decode(text, sizeof text - 1, &len);
    expect(whole != NULL && len == 13 && memcmp(whole, want, 13) == 0, "whole decode");
    free(whole);

    kavro_decoder d = {0};
    unsigned char out[KAVRO_DECODE_ROOM(64)];
    size_t got = 0;
    for (size_t i = 0; i < sizeof text - 1; i++) got += kavro_decode_chunk(&d, text + i, 1, out + got);
    expect(kavro_decode_ended(&d), "end mark");
    got += kavro_decode_finish(&d, out + got);
    expect(got == 13 && memcmp(out, want, 13) == 0, "decode a byte at a time");
    /* Finishing made the state new again. */
    got = kavro_decode_chunk(&d, "SGk=", 4, out);
    got += kavro_decode_finish(&d, out + got);
    expect(got == 2 && memcmp(out, "Hi", 2) == 0, "decode a second stream");

    unsigned char bytes[1000];
    srand(7);
    for (size_t i = 0; i < sizeof bytes; i++) bytes[i] = (unsigned char)rand();
    char *encoded = kavro_encode(bytes, sizeof bytes, &len);
    expect(encoded != NULL && len == KAVRO_ENCODE_ROOM(sizeof bytes), "encode");
    unsigned char *back = encoded != NULL ? kavro_decode(encoded, len, &len) : NULL;
    expect(back != NULL && len == sizeof bytes && memcmp(back, bytes, sizeof bytes) == 0, "round trip");
    free(encoded);
    free(back);

    char line[KAVRO_DUMP_ROOM(5) + KAVRO_DUMP_FINISH_ROOM];
    kavro_dump s = {0};
    size_t n = kavro_dump_format(&s, "Hello", 5, line);
    n += kavro_dump_finish(&s, line + n);
    expect(n == 56 && memcmp(line, "48 65 6c 6c 6f", 14) == 0 && line[55] == '\n', "dump");

    expect(strcmp(kavro_version(), KAVRO_VERSION_STRING) == 0, "version");
    kernels = kernel_count = kernel_scalar = kernel_avx2 = 1;
    expect(kernels + kernel_count + kernel_scalar + kernel_avx2 == 4, "the program's own globals");
    printf("libkavro %s, %s kernel: %s\n", kavro_version(), kavro_kernel(), failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
