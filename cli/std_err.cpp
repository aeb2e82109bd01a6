/*
 * Prints a fatal error to standard error, with errno's text or the caller's, and exits with status
 * 2.
 */
#include "std_err.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void std_err_about(const char *what) {
    std::fprintf(stderr, "\nError: cannot %s: %s\n", what, std::strerror(errno));
    std::exit(exit_fatal);
}

void std_err_text(const char *reason) {
    std::fprintf(stderr, "\nError: %s\n", reason);
    std::exit(exit_fatal);
}
