// SPDX-License-Identifier: MIT
// The calls whose form differs by system: POSIX.
#include "cli/base/system.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/base/write_all.h"

char **system_arguments(int &, char **argv) { return argv; }

int open_file(const char *path, int flags, int mode) { return open(path, flags | O_CLOEXEC, mode); }

char *last_separator(char *path) { return std::strrchr(path, '/'); }

bool may_write(const char *path) { return access(path, W_OK) == 0; }

int64_t read_at(int fd, void *buf, size_t n, int64_t at) {
    ssize_t r;
    do r = pread(fd, buf, n, at);
    while (r < 0 && errno == EINTR);
    return r;
}

const char *temporary_dir() {
    const char *dir = std::getenv("TMPDIR");
    return dir == nullptr || *dir == '\0' ? "/tmp" : dir;
}

// O_TMPFILE where the system and the file system have it, otherwise a
// private name removed at once.
int temporary_file(const char *dir) {
#ifdef KAVRO_HAVE_O_TMPFILE
    int fd = open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
    char name[PATH_MAX];
    if (std::snprintf(name, sizeof name, "%s/kavro-XXXXXX", dir) >= static_cast<int>(sizeof name)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int named = mkstemp(name);
    if (named >= 0) unlink(name);
    return named;
}

int appending(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags < 0 ? -1 : (flags & O_APPEND) != 0;
}

bool cut_file(int fd, int64_t length) {
    struct stat st;
    return fstat(fd, &st) == 0 && (st.st_size == length || ftruncate(fd, length) == 0);
}

bool sync_file(int fd) { return fsync(fd) == 0; }

int unique_file(char *name) { return mkostemp(name, O_CLOEXEC); }

int usable_processors() {
#ifdef CPU_COUNT
    // Those it is bound to (taskset, cgroups' cpusets), not all there are.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
#endif
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 1 ? static_cast<int>(n) : 1;
}

void *buffer_alloc(size_t n) { return std::aligned_alloc(64, (n + 63) & ~size_t{63}); }

void buffer_free(void *p) { std::free(p); }
