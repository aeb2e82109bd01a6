#include "std_err.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void std_err() {
    std::fprintf(stderr, "\nError: %s\n", std::strerror(errno));
    std::exit(exit_fatal);
}
