// Where converted bytes go: a file, a new file that replaces the input, or
// standard output as the bytes themselves or as the hex dump.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavro/kavro.h"
#include "plan.h"
#include "replace.h"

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
};

// Opens the named output, or takes fd (standard output) for the others.
// A dump that cannot have its buffer fails as a write would.
void sink_open(sink &s, const char *path, int fd);
// Writes n bytes, unless an earlier write failed. Returns false once any
// write has failed, with the first failure's errno in s.error.
bool sink_write(sink &s, const uint8_t *p, size_t n);
// The dump's short last line. Returns false as sink_write does.
bool sink_flush(sink &s);
// Closes what the sink opened and puts a replacement in place. Returns
// false with errno set.
bool sink_close(sink &s);
// Gives up: a replacement is dropped, leaving the old file as it was.
void sink_abandon(sink &s);
