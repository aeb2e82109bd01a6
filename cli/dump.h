#pragma once

#include <cstdint>

// Writes data[0, len) to fd as a hex listing: lines of 16 bytes, each byte as
// two lower-case hex digits and a space, two more spaces, then the bytes as
// characters ("." outside 0x20-0x7E) and a line feed. Returns false with
// errno set if a write fails.
bool show_dump(const uint8_t *data, int64_t len, int fd);
