// SPDX-License-Identifier: MIT
// The process's fatal exit.
#include "cli/base/fatal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void exit_fatal_errno(const char *what) {
    std::fprintf(stderr, "\nError: cannot %s: %s\n", what, std::strerror(errno));
    // exit, unlike _exit, runs the atexit handlers, such as the one that puts a Windows console's
    // code page back.
    std::exit(fatal_status);
}
