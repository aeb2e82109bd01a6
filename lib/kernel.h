// SPDX-License-Identifier: MIT
// What a kernel is: the bulk loops of one instruction set, and what each of
// them promises the drivers that call it.
//
// A kernel does only the easy middle of the work. The scalar code in
// encode.cpp and decode.cpp owns the edges: allocation, the encoder's last
// partial group and padding, and every decoder character that needs a rule
// of its own ("%" escapes and the end marks "=", "_" and NUL).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hex_lines.h"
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
    // Whether this CPU has every instruction the kernel uses.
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
    // Optional short paths, null where the kernel has none. encode_short
    // is the whole chunk encoder, as kavro_encode_chunk, for a kernel that
    // takes a fresh stream's short pieces itself: it hands every other
    // piece to the general path (encode_general.h). encode_whole encodes
    // all of in[0, n), padded, for n from 1 to short_max, and returns the
    // characters written; the drivers take short whole strings to it.
    // decode_chunk is the whole chunk decoder, as kavro_decode_chunk, for a
    // kernel that takes a fresh stream's short pieces itself: it hands
    // every other piece, and what its short path leaves, to the general
    // path (decode_general.h).
    size_t (*encode_short)(kavro_encoder *e, const uint8_t *in, size_t n, char *out);
    size_t (*encode_whole)(const uint8_t *in, size_t n, char *out);
    size_t (*decode_chunk)(kavro_decoder *d, const uint8_t *in, size_t n, uint8_t *out);
};

constexpr size_t short_max = 192;

// The most bytes that n characters of text can decode to: every 4 digits give 3.
constexpr size_t decoded_bound(size_t n) { return n / 4 * 3 + n % 4 * 3 / 4; }
