// Loading the whole input into one buffer from buffer_alloc. Both loaders end
// the program through std_err on any failure.
#pragma once

#include <cstdint>

// Loads the file at path. A regular file is read at its status size (or less,
// if it shrank); any other kind of file, and a file whose status gives no
// size, is read to its end like a stream.
uint8_t *fdload(const char *path, int64_t *len);

// Reads the open descriptor fd to its end.
uint8_t *incremental_fread(int fd, int64_t *len);
