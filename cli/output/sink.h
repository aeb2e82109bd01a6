// SPDX-License-Identifier: MIT
// The sink: the output of a run, its kind, its buffers and its replacement.
//
// Where converted bytes go: a file, a new file that replaces the
// input, or standard output as the bytes themselves or as the hex dump. It
// owns the buffers that the run converts into, and the replacement from its
// start to its commit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/base/write_all.h"
#include "cli/output/replace.h"
#include "cli/output/write_behind.h"

enum class sink_kind {
    file,             // the named output, created or truncated
    replacement,      // a new file renamed over the named output at the end
    standard_output,  // the bytes themselves
    dump,             // the hex dump
};

struct sink {
    sink_kind kind = sink_kind::file;
    int fd = -1;
    // After a failed open or write nothing more is written; the run may go
    // on to work out the sizes.
    bool failed = false;
    bool open_failed = false;    // the failure was the named output's open
    bool keep_contents = false;  // the named output is opened without truncating it
    int error = 0;
    replacement replaced;
    // The buffers that the run converts into; large writes of the bytes
    // themselves go to a second thread.
    write_behind behind;
    uint8_t *lent = nullptr;  // the buffer that the run converts into now, taken from `behind`
    size_t behind_from = write_behind_from;
    write_fn write = write_all;
};

// Starts the new file that is to take path's place (replace_begin). Returns
// false with errno set, and nothing started, where there can be none.
bool sink_begin_replacement(sink &s, const char *path);

// Makes a sink of this kind its buffers, of room bytes each.
// Returns false with errno set if memory cannot be had.
bool sink_reserve(sink &s, sink_kind kind, size_t room);
// The buffer to convert the next piece into. It stays the sink's: the
// next sink_write writes it, and until then the same one is given again.
uint8_t *sink_buffer(sink &s);

// Opens the named output, or takes fd (standard output) for the others.
void sink_open(sink &s, const char *path, int fd);

// Writes the first n bytes of the buffer that sink_buffer gave last, unless an
// earlier write failed. Returns false once any write has failed, with the
// first failure's errno in s.error. Large writes go on after it returns,
// and their failure shows in a later call.
bool sink_write(sink &s, size_t n);
// Waits for the writes still going on. Returns false as sink_write does.
bool sink_wait(sink &s);
// Waits for the writes still going on and ends the thread: nothing is
// written behind the caller after it returns.
void sink_stop(sink &s);
// The last piece: sink_write, then the writes waited for. Returns false as
// sink_write does.
bool sink_write_last(sink &s, size_t n);
// Writes text of the caller's (the dump's lines) at once, unless an earlier
// write failed. Returns false as sink_write does.
bool sink_write_text(sink &s, const char *text, size_t n);
// Cuts the output's file to where the writes reached; a file already as
// long is left alone, as an append-only file refuses even a cut to its own
// length. Returns false with errno set.
bool sink_cut(sink &s);
// Closes what the sink opened and puts a replacement in place. Returns
// false with errno set.
bool sink_close(sink &s);
// Gives up: a replacement is dropped, leaving the old file as it was, and
// the buffers are freed.
void sink_abandon(sink &s);
