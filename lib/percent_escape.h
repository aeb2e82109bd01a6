// SPDX-License-Identifier: MIT
// The decoder's "%" escapes, read the way the scanf conversion "%02x" reads:
// white space skipped, then at most two characters, a sign counting as one.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads the number after a "%" from p[0, avail). Returns false when no number
// can be read; otherwise stores it (possibly negative) in *value.
bool read_percent_escape(const uint8_t *p, size_t avail, int *value);

// The white space that the escape reader skips before its number.
bool is_escape_space(uint8_t c);

// Whether the escape at p[0] ("%") reads the same number whatever follows
// p[0, avail): its two characters after the white space are all there.
bool percent_escape_settled(const uint8_t *p, size_t avail);
