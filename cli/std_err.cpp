#include "std_err.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void std_err() { std_err_text(std::strerror(errno)); }

void std_err_text(const char *reason) {
    std::fprintf(stderr, "\nError: %s\n", reason);
    std::exit(exit_fatal);
}
