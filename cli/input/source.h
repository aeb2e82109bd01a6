// SPDX-License-Identifier: MIT
// The source: where a run's bytes come from.
//
// Where a run's bytes come from, a chunk at a time: a named file or standard
// input, read directly, and before it whatever was read ahead and held.
//
// A regular file of known size is read from its start for that many bytes
// and can be read again. A stream is read to its end; to read part of it
// again, that part is first held (`source_look_ahead`), and to read all of
// it again, all of it (`source_hold_all`). The held bytes come first, then
// the rest of the descriptor: one chain, whatever was held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/input/spool.h"

struct source {
    int fd = -1;
    bool named = false;    // opened here from a path, so closed here too
    bool regular = false;  // fd is a regular file read from `start` for `size` bytes
    int64_t start = 0;     // offset in fd of the input's first byte
    int64_t size = -1;     // bytes in all, where known before reading
    int64_t pos = 0;       // bytes given so far
    // A stream's bytes read ahead: they are bytes [0, held.size) of the
    // input, given again from held.where before the rest of fd.
    spool held;
    bool recording = false;  // bytes read from fd are kept in `held` too
    bool fd_done = false;    // everything fd had is in `held`
    bool fd_ended = false;   // a read of fd gave nothing: fd is never read again
};

// What reading can fail with, besides an error of the descriptor itself
// (errno set).
constexpr int64_t read_failed = -1;
constexpr int64_t read_shrank = -2;  // a regular file ended before its size
constexpr int64_t hold_failed = -3;  // the bytes to hold could not be held

// Opens the file at path. Returns false with errno set if it cannot be
// opened or is a directory. A regular file that reports a size is read at
// that size; anything else, a file whose status gives no size and one on a
// file system that makes sizes up (sysfs, procfs and the like, on Linux),
// is read to its end like a stream.
bool source_open(const char *path, source &s);
// An open descriptor (standard input), read from its current offset and
// left open.
bool source_from_fd(int fd, source &s);

// Reads up to n bytes; 0 at the end, or one of the failures above.
int64_t source_read(source &s, uint8_t *buf, size_t n);
// Whether source_rewind can go back to any byte already given.
bool source_rewindable(const source &s);
// Goes back to byte `offset` of a rewindable source, or of a stream whose
// bytes up to there were held while recording. Returns false with errno
// set if the descriptor cannot seek.
bool source_rewind(source &s, int64_t offset);
// Keeps every byte read from here on, so that a stream can go back to them.
void source_look_ahead(source &s);
// Reads the rest of the input into `held`, through scratch, so that it can
// be read again without the descriptor, which may then be overwritten.
// Returns 0 or a failure as source_read does.
int64_t source_hold_all(source &s, uint8_t *scratch, size_t n);
// The input's size in bytes, or -1 while it is not known.
int64_t source_size(const source &s);
// Closes what source_open opened. Standard input that is a regular file
// and was not read to its end is moved to its end.
void source_close(source &s);
