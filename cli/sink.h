// Where converted bytes go: a file, a new file that replaces the input, or
// standard output as the bytes themselves or as the hex dump.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavro/kavro.h"
#include "plan.h"
#include "replace.h"
#include "write_all.h"
#include "write_behind.h"

struct sink {
    sink_kind kind = sink_kind::file;
    int fd = -1;
    // After a failed open or write nothing more is written; the run may go
    // on to work out the sizes.
    bool failed = false;
    bool open_failed = false;    // the failure was the named output's open
    bool keep_contents = false;  // the named output is opened without truncating it
    int error = 0;
    kavro_dump dump{};
    char *lines = nullptr;  // the dump's formatted lines, written a batch at a time
    replacement replaced;
    // The buffers that the run converts into; large writes of the bytes
    // themselves go to a second thread.
    write_behind behind;
    size_t behind_from = write_behind_from;
    write_fn write = write_all;
};

// Makes the buffers that sink_lend gives, of room bytes each, and the
// dump's. Returns false with errno set if memory cannot be had.
bool sink_reserve(sink &s, size_t room);
// Lends a buffer to convert into, which nothing else holds; it belongs to
// the caller until handed back by sink_write or sink_give_back.
uint8_t *sink_lend(sink &s);
// Takes back a lent buffer unwritten.
void sink_give_back(sink &s, uint8_t *p);

// Opens the named output, or takes fd (standard output) for the others.
void sink_open(sink &s, const char *path, int fd);

// Takes back the lent buffer p to write its first n bytes, unless an
// earlier write failed. Returns false once any write has failed, with the
// first failure's errno in s.error. Large writes go on after it returns,
// and their failure shows in a later call.
bool sink_write(sink &s, uint8_t *p, size_t n);
// Waits for the writes still going on. Returns false as sink_write does.
bool sink_wait(sink &s);
// Waits for the writes still going on and ends the thread: nothing is
// written behind the caller after it returns.
void sink_stop(sink &s);
// The dump's short last line. Returns false as sink_write does.
bool sink_flush(sink &s);
// Closes what the sink opened and puts a replacement in place. Returns
// false with errno set.
bool sink_close(sink &s);
// Gives up: a replacement is dropped, leaving the old file as it was, and
// the buffers are freed.
void sink_abandon(sink &s);
