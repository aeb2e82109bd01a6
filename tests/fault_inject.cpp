// SPDX-License-Identifier: MIT
// The fault injector, preloaded into kavro by the process tests.
//
// Loaded into kavro with LD_PRELOAD, this fails or disturbs a chosen call
// of read or write, as KAVRO_FAULT says: "CALL:N:WHAT" (or up to four of
// them joined by commas), with CALL read, pread (reads at an offset: the
// held input read again, the file's bytes before the input),
// write (to any descriptor but standard error), write@FD (to descriptor FD
// alone: write@2 counts the lines of standard error), close, create
// (openat and mkostemp: making a new file beside the
// output, unnamed first where the system can, then named), fsync, rename
// (renameat and rename: putting the new file in place), truncate
// (ftruncate: cutting an output overwritten in place to the result) or thread
// (pthread_create), N the call to disturb (counted from 1; 0 for every call) and
// WHAT one of
//   EIO, ENOSPC, EPIPE, EINTR, EACCES, EAGAIN, EBUSY  the call fails with that error;
//   short                      it moves at most 5 bytes;
//   slow                       it waits 10 ms first, so that the other
//                              side of the call runs ahead;
//   SIGINT, SIGTERM, SIGPIPE, SIGUSR1, SIGALRM, SIGKILL and the other
//   signals that end a process
//                              the process gets that signal first, then
//                              the call goes on if the process lives;
//   SIGXFSZ                    the process gets that signal, as past a
//                              file size limit, and if it lives on the call
//                              fails with EFBIG;
//   change                     a read gives "=" for every byte it read, as
//                              if the file had changed.
// Only the program's own calls are counted: the C library's own writes
// do not go through these symbols.
// Both openat and openat64 are defined here, so neither may be renamed.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct fault {
    char call[16] = "";
    long nth = -1;
    char what[16] = "";
    long count = 0;  // calls of `call` so far
};

// Up to four faults, "SPEC,SPEC": one to start something, the others to
// see whether the run goes on to reach them, or to force its way there.
struct faults {
    fault f[4];
};

fault parse_one(const char *spec, const char *end) {
    fault f;
    const char *a = std::strchr(spec, ':');
    const char *b = a != nullptr && a < end ? std::strchr(a + 1, ':') : nullptr;
    if (b == nullptr || b >= end || static_cast<size_t>(a - spec) >= sizeof f.call ||
        static_cast<size_t>(end - b - 1) >= sizeof f.what)
        return f;
    std::memcpy(f.call, spec, static_cast<size_t>(a - spec));
    f.nth = std::strtol(a + 1, nullptr, 10);
    std::memcpy(f.what, b + 1, static_cast<size_t>(end - b - 1));
    return f;
}

faults parse() {
    faults all;
    const char *spec = std::getenv("KAVRO_FAULT");
    if (spec == nullptr) return all;
    for (fault &f : all.f) {
        const char *comma = std::strchr(spec, ',');
        const char *end = comma != nullptr ? comma : spec + std::strlen(spec);
        f = parse_one(spec, end);
        if (comma == nullptr) break;
        spec = comma + 1;
    }
    return all;
}

faults chosen = parse();

// The action for this call of `call`, or null to leave it alone. Each
// fault counts the calls it names.
const char *action(const char *call) {
    const char *what = nullptr;
    for (fault &f : chosen.f) {
        if (std::strcmp(f.call, call) != 0) continue;
        f.count++;
        if (what == nullptr && (f.nth == 0 || f.nth == f.count)) what = f.what;
    }
    return what;
}

// A write's action: as "write@FD", and as "write" for all but standard error.
const char *write_action(int fd) {
    char call[16];
    std::snprintf(call, sizeof call, "write@%d", fd);
    const char *what = action(call);
    const char *any = fd == STDERR_FILENO ? nullptr : action("write");
    return what != nullptr ? what : any;
}

int error_named(const char *what) {
    if (std::strcmp(what, "EIO") == 0) return EIO;
    if (std::strcmp(what, "ENOSPC") == 0) return ENOSPC;
    if (std::strcmp(what, "EPIPE") == 0) return EPIPE;
    if (std::strcmp(what, "EINTR") == 0) return EINTR;
    if (std::strcmp(what, "EACCES") == 0) return EACCES;
    if (std::strcmp(what, "EAGAIN") == 0) return EAGAIN;
    if (std::strcmp(what, "EBUSY") == 0) return EBUSY;
    return 0;
}

int signal_named(const char *what) {
    static const struct {
        const char *name;
        int sig;
    } signals[] = {
        {"SIGHUP", SIGHUP},   {"SIGINT", SIGINT},       {"SIGQUIT", SIGQUIT},   {"SIGTERM", SIGTERM},
        {"SIGPIPE", SIGPIPE}, {"SIGALRM", SIGALRM},     {"SIGUSR1", SIGUSR1},   {"SIGUSR2", SIGUSR2},
        {"SIGXCPU", SIGXCPU}, {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},   {"SIGKILL", SIGKILL},
        {"SIGIO", SIGIO},     {"SIGPWR", SIGPWR},       {"SIGRTMIN", SIGRTMIN}, {"SIGRTMAX", SIGRTMAX},
    };
    for (const auto &s : signals)
        if (std::strcmp(what, s.name) == 0) return s.sig;
    return 0;
}

// Signals, errors and delays; true if the call is to fail with errno set.
bool disturbs(const char *what) {
    if (std::strcmp(what, "slow") == 0) {
        timespec wait{0, 10'000'000};
        while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    }
    if (int sig = signal_named(what); sig != 0) raise(sig);
    if (std::strcmp(what, "SIGXFSZ") == 0) {
        raise(SIGXFSZ);
        errno = EFBIG;
        return true;
    }
    int e = error_named(what);
    if (e == 0) return false;
    errno = e;
    return true;
}

template <typename F>
F next(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names them __fd and so on
extern "C" ssize_t read(int fd, void *buf, size_t n) {
    static auto real = next<ssize_t (*)(int, void *, size_t)>("read");
    const char *what = action("read");
    if (what == nullptr) return real(fd, buf, n);
    if (disturbs(what)) return -1;
    if (std::strcmp(what, "short") == 0 && n > 5) n = 5;
    ssize_t got = real(fd, buf, n);
    if (got > 0 && std::strcmp(what, "change") == 0) std::memset(buf, '=', static_cast<size_t>(got));
    return got;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names them __fd and so on
extern "C" ssize_t write(int fd, const void *buf, size_t n) {
    static auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    const char *what = write_action(fd);
    if (what == nullptr) return real(fd, buf, n);
    if (disturbs(what)) return -1;
    if (std::strcmp(what, "short") == 0 && n > 5) n = 5;
    return real(fd, buf, n);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names them __fd and so on
extern "C" ssize_t pread64(int fd, void *buf, size_t n, off64_t at) {
    static auto real = next<ssize_t (*)(int, void *, size_t, off64_t)>("pread64");
    const char *what = action("pread");
    if (what != nullptr && disturbs(what)) return -1;
    return real(fd, buf, n, at);
}

// The same call where offsets are as wide as off_t (all of them, on 64-bit targets).
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names them __fd and so on
extern "C" ssize_t pread(int fd, void *buf, size_t n, off_t at) {
    static auto real = next<ssize_t (*)(int, void *, size_t, off_t)>("pread");
    const char *what = action("pread");
    if (what != nullptr && disturbs(what)) return -1;
    return real(fd, buf, n, at);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names them __fd and so on
extern "C" int close(int fd) {
    static auto real = next<int (*)(int)>("close");
    const char *what = action("close");
    if (what != nullptr && disturbs(what)) return -1;
    return real(fd);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names them __fd and so on
extern "C" int openat(int dir, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
    va_end(args);
    static auto real = next<int (*)(int, const char *, int, ...)>("openat");
    const char *what = action("create");
    if (what != nullptr && disturbs(what)) return -1;
    return real(dir, path, flags, mode);
}

// The same call under its large-file name.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int openat64(int dir, const char *path, int flags, ...) __attribute__((alias("openat")));

namespace {

int make_temporary(const char *name, char *pattern, int flags) {
    const char *what = action("create");
    if (what != nullptr && disturbs(what)) return -1;
    return next<int (*)(char *, int)>(name)(pattern, flags);
}

}  // namespace

// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" int mkostemp(char *pattern, int flags) { return make_temporary("mkostemp", pattern, flags); }
extern "C" int mkostemp64(char *pattern, int flags) { return make_temporary("mkostemp64", pattern, flags); }
// NOLINTEND(readability-inconsistent-declaration-parameter-name)

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names them __fd and so on
extern "C" int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    const char *what = action("fsync");
    if (what != nullptr && disturbs(what)) return -1;
    return real(fd);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names them __fd and so on
extern "C" int ftruncate(int fd, off_t length) {
    static auto real = next<int (*)(int, off_t)>("ftruncate");
    const char *what = action("truncate");
    if (what != nullptr && disturbs(what)) return -1;
    return real(fd, length);
}

// The same call under its large-file name, whose length is 64 bits wide
// on 32-bit targets too.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names them __fd and so on
extern "C" int ftruncate64(int fd, off64_t length) {
    static auto real = next<int (*)(int, off64_t)>("ftruncate64");
    const char *what = action("truncate");
    if (what != nullptr && disturbs(what)) return -1;
    return real(fd, length);
}

// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" int renameat(int from_dir, const char *from, int to_dir, const char *to) {
    static auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    const char *what = action("rename");
    if (what != nullptr && disturbs(what)) return -1;
    return real(from_dir, from, to_dir, to);
}

extern "C" int rename(const char *from, const char *to) { return renameat(AT_FDCWD, from, AT_FDCWD, to); }
// NOLINTEND(readability-inconsistent-declaration-parameter-name)

// A thread that cannot be made, as when the system is out of them.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library names them __newthread and so on
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg) {
    static auto real = next<int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)>("pthread_create");
    const char *what = action("thread");
    if (what != nullptr && error_named(what) != 0) return error_named(what);
    return real(thread, attr, start, arg);
}
