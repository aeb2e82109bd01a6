// SPDX-License-Identifier: MIT
// The process's standard descriptors, kept taken for the whole run.
#pragma once

// Keeps descriptors 0, 1 and 2 taken, so that a file the run opens never
// lands on one of them when the caller closed it. A closed standard stream
// stays unusable: reads and writes on it still fail with EBADF.
void guard_std_fds();
