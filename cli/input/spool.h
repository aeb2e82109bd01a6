// SPDX-License-Identifier: MIT
// The spool: where a stream is held to be read again.
//
// Holds a stream that the run must see whole before it writes anything, or
// read again: the first few MiB in memory, the rest in an unnamed temporary
// file that no other user can open and that vanishes when the run ends.
#pragma once

#include <cstddef>
#include <cstdint>

struct spool {
    uint8_t *mem = nullptr;
    size_t mem_cap = 0;
    int fd = -1;        // the temporary file, once the memory is full
    int64_t size = 0;   // bytes held
    int64_t where = 0;  // the next byte that spool_read gives
    // Set when the temporary file could not be made or written: the folder
    // it was to be in, for the message.
    const char *failed_dir = nullptr;
};

// Appends n bytes. Returns false with errno set if they cannot be held.
bool spool_write(spool &s, const void *data, size_t n);
// Reads up to n bytes from the read position; 0 at the end, -1 with errno
// set on failure.
int64_t spool_read(spool &s, void *buf, size_t n);
void spool_release(spool &s);
