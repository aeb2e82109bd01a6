// The hex listing: lines of 16 bytes, each byte as two lower-case hex digits
// and a space, two more spaces, then the bytes as characters ("." outside
// 0x20-0x7E) and a line feed. A short last line keeps the hex columns.
#pragma once

#include <cstddef>
#include <cstdint>

// A listing fed in pieces of any size: the same lines as the whole buffer.
struct dump_stream {
    int fd;
    uint8_t partial[16];  // the start of a line that the next piece ends
    size_t held;
};

// Both return false with errno set if a write fails.
bool dump_feed(dump_stream &d, const uint8_t *data, size_t n);
// Writes the short last line and whatever is still gathered.
bool dump_finish(dump_stream &d);

// The listing of a whole buffer.
bool show_dump(const uint8_t *data, int64_t len, int fd);
