// SPDX-License-Identifier: MIT
// The public header's C test compiled as C++, where the room macros must
// also be clear of the casts that C++ warns of.
#include "header_test.c"  // NOLINT(bugprone-suspicious-include): the same test, as C++
