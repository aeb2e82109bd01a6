// The input of a run, read a chunk at a time: a named file, standard input,
// or what a spool holds. Regular files can be read again from their start;
// a stream that must be read again is held in a spool first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "spool.h"

struct input {
    int fd = -1;
    bool named = false;    // opened here from a path, so closed here too
    bool regular = false;  // fd is a regular file read from `start` for `size` bytes
    int64_t start = 0;     // offset in fd of the input's first byte
    int64_t size = -1;     // bytes in all, where known before reading
    int64_t pos = 0;       // bytes taken so far
    bool held = false;     // the bytes are in `store`, not in fd
    spool store;
};

// Opens the file at path. Returns false with errno set if it cannot be
// opened or is a directory. A regular file that reports a size is read at
// that size; anything else, and a file whose status gives no size, is read
// to its end like a stream.
bool fdload(const char *path, input &in);
// Standard input, read from its current offset.
bool open_stdin(input &in);

// Reads up to n bytes, as many as the input has; 0 at its end. Returns -1
// with errno set on a read error. A regular file that ends before its size
// returns -2: it shrank while being read.
int64_t incremental_fread(input &in, uint8_t *buf, size_t n);
// Goes back to byte `offset` of an input whose size is known.
bool input_rewind(input &in, int64_t offset);
// Moves the rest of the input into its spool, after the `n` bytes of
// `taken` that were already read from it, so that it can be read again
// from those bytes on. Returns 0, or what incremental_fread returns on
// failure (-1 also when the spool cannot take the bytes).
int64_t input_hold(input &in, const uint8_t *taken, size_t n, uint8_t *scratch, size_t scratch_size);
void input_close(input &in);
