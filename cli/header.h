// The "begin-" rule: a first line that begins with "begin-" (in any case)
// is dropped before decoding, up to and including its line feed. The line
// feed is searched for up to the first NUL; without one, nothing is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether p[0, n) begins with "begin-" in any case.
bool begins_header(const uint8_t *p, size_t n);
// The first line feed or NUL in p[0, n), or null if there is neither.
const uint8_t *find_line_end(const uint8_t *p, size_t n);
