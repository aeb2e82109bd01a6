// SPDX-License-Identifier: MIT
// Sameness of files, by device and inode.
#include "cli/plan/same_file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// An inode number is unique only within its device, so both must match.
bool same(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool same_file(int fd_a, int fd_b) {
    struct stat a, b;
    // Each fstat must succeed before same reads its result; a closed descriptor gives false.
    return fstat(fd_a, &a) == 0 && fstat(fd_b, &b) == 0 && same(a, b);
}

bool path_is_file(const char *path, int fd) {
    struct stat a, b;
    // A path that does not exist yet is no match.
    return stat(path, &a) == 0 && fstat(fd, &b) == 0 && same(a, b);
}

bool is_regular_file(int fd) {
    struct stat a;
    return fstat(fd, &a) == 0 && S_ISREG(a.st_mode);
}

bool is_terminal(int fd) { return isatty(fd) != 0; }

bool is_dev_null(int fd) {
    struct stat a, b;
    // Compares the device a node stands for, not its inode, so another node for the null device
    // matches too.
    return fstat(fd, &a) == 0 && S_ISCHR(a.st_mode) && stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev;
}
