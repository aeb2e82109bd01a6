// SPDX-License-Identifier: MIT
// The source: the input file or standard input, and what was held of it.
#include "cli/input/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/base/system.h"

#ifdef KAVRO_HAVE_FS_MAGIC
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace {

// Linux transfers at most about 2 GiB in one read.
constexpr size_t max_read = size_t{1} << 30;

// Reads into p[0, n) until it is full or the descriptor ends. The first
// read of nothing ends it for good: a terminal gives its end of input
// (Ctrl-D) once, and a later read would wait for more typing.
int64_t read_upto(source &s, uint8_t *p, size_t n) {
    size_t got = 0;
    while (got < n && !s.fd_ended) {
        ssize_t r = read(s.fd, p + got, n - got < max_read ? n - got : max_read);
        if (r == 0) {
            s.fd_ended = true;
            break;
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            return read_failed;
        }
        got += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(got);
}

// The smaller of n and a count that may exceed any size_t.
size_t at_most(size_t n, int64_t left) { return static_cast<uint64_t>(left) < n ? static_cast<size_t>(left) : n; }

// Whether fd is on a file system whose sizes say nothing of what its files
// hold, as the kernel makes their contents when they are read: sysfs
// reports 4096 for every attribute, procfs mostly 0.
bool size_is_made_up(int fd) {
#ifdef KAVRO_HAVE_FS_MAGIC
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    // Compared in 32 bits: f_type is a signed int on some 32-bit targets.
    constexpr uint32_t configfs_magic = 0x62656570;  // not in <linux/magic.h>
    constexpr uint32_t made_up[] = {
        SYSFS_MAGIC,      PROC_SUPER_MAGIC,   DEBUGFS_MAGIC,       TRACEFS_MAGIC,  configfs_magic,
        SECURITYFS_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, EFIVARFS_MAGIC, SELINUX_MAGIC,
        SMACK_MAGIC,      BINFMTFS_MAGIC,     BPF_FS_MAGIC,
    };
    auto type = static_cast<uint32_t>(fs.f_type);
    for (uint32_t m : made_up)
        if (type == m) return true;
#else
    (void)fd;
#endif
    return false;
}

bool classify(source &s) {
    struct stat st;
    if (fstat(s.fd, &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
#ifdef KAVRO_HAVE_F_SETPIPE_SZ
        // A larger pipe means fewer reads and fewer wake-ups of the writer.
        if (S_ISFIFO(st.st_mode)) (void)fcntl(s.fd, F_SETPIPE_SZ, 1 << 20);
#endif
        return true;
    }
    off_t here = lseek(s.fd, 0, SEEK_CUR);
    // Files that report no size, or one that cannot be trusted, are read to
    // their end like a stream; for a truly empty file that is the same.
    if (here < 0 || st.st_size <= here || size_is_made_up(s.fd)) return true;
    s.regular = true;
    s.start = here;
    s.size = st.st_size - here;
    return true;
}

int64_t read_fd(source &s, uint8_t *buf, size_t n) {
    if (s.fd_done) return 0;
    if (!s.regular) return read_upto(s, buf, n);
    size_t want = at_most(n, s.size - s.pos);
    int64_t got = read_upto(s, buf, want);
    if (got >= 0 && static_cast<size_t>(got) < want) return read_shrank;
    return got;
}

}  // namespace

bool source_open(const char *path, source &s) {
    s.fd = open_file(path, O_RDONLY);
    if (s.fd < 0) return false;
    s.named = true;
    return classify(s);
}

bool source_from_fd(int fd, source &s) {
    s.fd = fd;
    return classify(s);
}

int64_t source_read(source &s, uint8_t *buf, size_t n) {
    int64_t got;
    if (s.held.where >= s.held.size) {
        got = read_fd(s, buf, n);
        if (got > 0 && s.recording) {
            if (!spool_write(s.held, buf, static_cast<size_t>(got))) return hold_failed;
            s.held.where = s.held.size;
        }
    } else {
        got = spool_read(s.held, buf, n);
    }
    if (got > 0) s.pos += got;
    return got;
}

bool source_rewindable(const source &s) { return s.regular || s.fd_done; }

bool source_rewind(source &s, int64_t offset) {
    s.recording = false;
    s.pos = offset;
    if (s.regular) return lseek(s.fd, s.start + offset, SEEK_SET) >= 0;
    s.held.where = offset;
    return true;
}

void source_look_ahead(source &s) {
    if (!source_rewindable(s)) s.recording = true;
}

int64_t source_hold_all(source &s, uint8_t *scratch, size_t n) {
    if (s.fd_done) return 0;
    s.recording = true;
    for (;;) {
        int64_t got = source_read(s, scratch, n);
        if (got < 0) return got;
        if (got == 0) break;
    }
    // From here on the file itself is never read again, even if regular.
    s.regular = false;
    s.fd_done = true;
    s.size = s.held.size;
    return source_rewind(s, 0) ? 0 : read_failed;
}

int64_t source_size(const source &s) { return s.regular || s.fd_done ? s.size : -1; }

void source_close(source &s) {
    spool_release(s.held);
    if (s.named && s.fd >= 0) close(s.fd);
    // A decode that stopped at its end mark leaves standard input where
    // reading it to its end would, for whoever reads the descriptor next.
    if (!s.named && s.regular && s.fd >= 0 && s.pos < s.size) (void)lseek(s.fd, 0, SEEK_END);
    s.fd = -1;
}
