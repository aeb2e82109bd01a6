// SPDX-License-Identifier: MIT
// The calls whose form differs by system: POSIX.
#include "cli/base/system.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

int quota_processors(const char *quota, const char *period) {
    char *end = nullptr;
    long long q = std::strtoll(quota, &end, 10);
    if (end == quota || q <= 0) return 0;  // "max", -1: no quota
    long long p = std::strtoll(period, &end, 10);
    if (end == period || p <= 0) return 0;
    long long n = (q + p - 1) / p;
    return n < INT_MAX ? static_cast<int>(n) : INT_MAX;
}

namespace {

// The start of a small file, up to `room` bytes, or "" where it cannot be
// read. Through stdio, whose calls are its own: the run's reads, writes and
// closes, which the tests count, are not these.
std::string file_start(const std::string &path, size_t room = 256) {
    std::string text(room, '\0');
    FILE *f = std::fopen(path.c_str(), "re");
    size_t got = f != nullptr ? std::fread(text.data(), 1, room, f) : 0;
    if (f != nullptr) std::fclose(f);
    text.resize(got);
    return text;
}

// The fewest processors that a CPU quota of this process's control group,
// or of any group above it, allows; 0 where none is set. Both layouts of
// the groups are read: one tree with cpu.max, or a cpu controller of its
// own with cpu.cfs_quota_us and cpu.cfs_period_us.
int cgroup_quota_processors() {
    const std::string groups = file_start("/proc/self/cgroup", 8192);
    int least = 0;
    for (size_t at = 0, next; at < groups.size(); at = next + 1) {
        next = groups.find('\n', at);
        if (next == std::string::npos) next = groups.size();
        // id:controllers:path
        const std::string line = groups.substr(at, next - at);
        size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        std::string controllers = line.substr(first + 1, second - first - 1), group = line.substr(second + 1);
        while (!group.empty() && group.back() == '/') group.pop_back();
        bool unified = controllers.empty();
        if (!unified && ("," + controllers + ",").find(",cpu,") == std::string::npos) continue;
        const char *roots[] = {"/sys/fs/cgroup", "/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"};
        // The cpu controller's own tree is mounted under one of two names.
        bool found = false;
        for (size_t r = unified ? 0 : 1; r < (unified ? 1 : 3) && !found; r++) {
            // The group and every group above it.
            for (std::string g = group;; g.erase(g.rfind('/'))) {
                std::string dir = roots[r] + g + "/";
                int n = 0;
                if (unified) {
                    std::string max = file_start(dir + "cpu.max");
                    size_t space = max.find(' ');
                    if (space != std::string::npos) n = quota_processors(max.c_str(), max.c_str() + space + 1);
                } else {
                    std::string quota = file_start(dir + "cpu.cfs_quota_us");
                    if (!quota.empty()) found = true;
                    // Most groups have no quota (-1): their period is not read.
                    if (!quota.empty() && quota[0] != '-')
                        n = quota_processors(quota.c_str(), file_start(dir + "cpu.cfs_period_us").c_str());
                }
                if (n > 0 && (least == 0 || n < least)) least = n;
                if (g.empty()) break;
            }
        }
    }
    return least;
}

}  // namespace

int usable_processors() {
    int n = 0;
#ifdef CPU_COUNT
    // Those it is bound to (taskset, cgroups' cpusets), not all there are.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
#endif
    if (n <= 0) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        n = online > 1 ? static_cast<int>(online) : 1;
    }
    // A quota of CPU time runs no faster on more processors than it allows.
    int quota = cgroup_quota_processors();
    return quota > 0 && quota < n ? quota : n;
}

long thread_preemptions() {
#ifdef RUSAGE_THREAD
    struct rusage use;
    if (getrusage(RUSAGE_THREAD, &use) == 0) return use.ru_nivcsw;
#endif
    return 0;
}

void *buffer_alloc(size_t n) { return std::aligned_alloc(64, (n + 63) & ~size_t{63}); }

void buffer_free(void *p) { std::free(p); }
