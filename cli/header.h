#pragma once

#include <cstdint>

// Moves *start past a first line that begins with "begin-" (in any case) and
// shortens *len to match. The line feed is searched for up to the first NUL;
// without one, nothing moves.
void skip_begin_line(const uint8_t **start, int64_t *len);
