// Where converted bytes go: a file, a new file that replaces the input, or
// standard output as the bytes themselves or as the hex dump.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavro/kavro.h"
#include "plan.h"
#include "replace.h"
#include "write_behind.h"

struct sink {
    sink_kind kind = sink_kind::file;
    int fd = -1;
    // After a failed open or write nothing more is written; the run may go
    // on to work out the sizes.
    bool failed = false;
    int error = 0;
    kavro_dump dump{};
    char *lines = nullptr;  // the dump's formatted lines, written a batch at a time
    replacement replaced;
    // Large writes of the bytes themselves go to a second thread.
    write_behind behind;
};

// Opens the named output, or takes fd (standard output) for the others.
// A dump that cannot have its buffer fails as a write would.
void sink_open(sink &s, const char *path, int fd);
// Buffers that a caller of sink_write takes in turn.
constexpr size_t sink_buffers = write_behind_depth + 1;

// Writes n bytes, unless an earlier write failed. Returns false once any
// write has failed, with the first failure's errno in s.error. Large writes
// go on after it returns: the bytes at p must stay as they are until
// sink_buffers - 1 more writes have been made, or until sink_wait or
// sink_flush returns, and a failure shows in a later call.
bool sink_write(sink &s, const uint8_t *p, size_t n);
// Waits for the writes still going on. Returns false as sink_write does.
bool sink_wait(sink &s);
// The dump's short last line. Returns false as sink_write does.
bool sink_flush(sink &s);
// Closes what the sink opened and puts a replacement in place. Returns
// false with errno set.
bool sink_close(sink &s);
// Gives up: a replacement is dropped, leaving the old file as it was.
void sink_abandon(sink &s);
