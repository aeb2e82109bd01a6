// SPDX-License-Identifier: MIT
// The "begin-" rule, and drop_header, which carries it out on a source.
//
// A first line that begins with "begin-" (in any case)
// is dropped before decoding, up to and including its line feed. The line
// feed is searched for up to the first NUL; without one, nothing is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/input/source.h"

// Applies the rule to the source, read through scratch[0, n), and leaves it
// at the first byte to decode. The source must be able to go back: a
// regular file, held, or keeping what it reads (source_look_ahead). Returns the length of the line dropped, or a
// failure as source_read gives it (read_failed with errno set where the
// source cannot go back).
int64_t drop_header(source &in, uint8_t *scratch, size_t n);

// Whether p[0, n) begins with "begin-" in any case.
bool begins_header(const uint8_t *p, size_t n);
// The first line feed or NUL in p[0, n), or null if there is neither.
const uint8_t *find_line_end(const uint8_t *p, size_t n);
