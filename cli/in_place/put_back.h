// SPDX-License-Identifier: MIT
// Writing in place over the input: the original put back.
//
// An output written in place over its own input, which was held whole
// first: when writing it fails, the original goes back from the held copy,
// or, where even that fails, is kept in a file of its own.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "cli/input/spool.h"

// The original, as held: `before` holds its bytes up to the input's start
// (where the input began further on), `held` the input, from offset `at`.
struct original {
    spool &before;
    spool &held;
    int64_t at;
};

// Holds bytes [0, o.at) of fd, read with pread, in o.before. Returns false
// with errno set.
bool hold_before(int fd, original &o, uint8_t *scratch, size_t n);
// Puts the original back into fd, whose offset is where the output's
// writes reached, or `also_reached` where other writes (lines of the
// report) went further: only the bytes up to there were overwritten, so
// only those are written again, and the file is cut to its old length.
// Writes through scratch[0, n). Returns false with errno set.
bool put_back(int fd, original &o, int64_t also_reached, uint8_t *scratch, size_t n);
// Writes the original to a new file beside `path` (if not null), or else
// in TMPDIR (or /tmp), through scratch[0, n), and names it in `kept`.
// Returns false with errno set, leaving nothing behind.
bool keep_original(original &o, const char *path, char (&kept)[PATH_MAX], uint8_t *scratch, size_t n);

// Where the original went after a failed overwrite.
enum class restored { put_back, kept, lost };
// Puts the original back into fd, or where fd is -1 (a named output whose
// close failed, or not yet opened) into the file at path opened once more,
// as put_back does; failing that,
// keeps it as keep_original does, beside keep_beside (if not null), and
// names it in kept. put_back_error is then put_back's errno.
restored restore_original(int fd, const char *path, const char *keep_beside, original &o, int64_t also_reached,
                          char (&kept)[PATH_MAX], int &put_back_error, uint8_t *scratch, size_t n);
