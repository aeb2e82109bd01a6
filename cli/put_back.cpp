#include "put_back.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "write_all.h"

namespace {

// The one state a signal handler may reach, so it is global.
volatile sig_atomic_t noted_signal = 0;

extern "C" void note_signal(int sig) { noted_signal = sig; }

constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
struct sigaction saved[sizeof ending_signals / sizeof *ending_signals], saved_xfsz;

// Copies every held byte to fd at its offset.
bool copy_held(spool &held, int fd, uint8_t *scratch, size_t n) {
    held.where = 0;
    for (;;) {
        int64_t got = spool_read(held, scratch, n);
        if (got < 0) return false;
        if (got == 0) return true;
        if (!write_all(fd, scratch, static_cast<size_t>(got))) return false;
    }
}

// A new file in dir named after base; its path in `name`.
int new_copy(const char *dir, const char *base, char (&name)[PATH_MAX]) {
    // So much of the name is kept that the suffix always fits in NAME_MAX.
    constexpr int name_kept = NAME_MAX - 40;
    int n = std::snprintf(name, sizeof name, "%s/%.*s.kavro-original-XXXXXX", dir, name_kept, base);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return mkostemp(name, O_CLOEXEC);
}

}  // namespace

void overwrite_guard() {
    noted_signal = 0;
    struct sigaction ignore {
    }, note{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved_xfsz);
    note.sa_handler = note_signal;
    // Writes and reads are resumed after it: the run looks between pieces.
    note.sa_flags = SA_RESTART;
    for (size_t i = 0; i < sizeof ending_signals / sizeof *ending_signals; i++) {
        sigaction(ending_signals[i], nullptr, &saved[i]);
        // A signal the caller ignores stays ignored.
        if (saved[i].sa_handler == SIG_DFL) sigaction(ending_signals[i], &note, nullptr);
    }
}

void overwrite_unguard() {
    sigaction(SIGXFSZ, &saved_xfsz, nullptr);
    for (size_t i = 0; i < sizeof ending_signals / sizeof *ending_signals; i++)
        sigaction(ending_signals[i], &saved[i], nullptr);
}

int overwrite_interrupted() { return noted_signal; }

bool put_back(int fd, spool &held, int64_t at, uint8_t *scratch, size_t n) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    // Writes that append left the original before them as it was.
    if ((flags & O_APPEND) == 0 && (lseek(fd, at, SEEK_SET) < 0 || !copy_held(held, fd, scratch, n))) return false;
    return ftruncate(fd, at + held.size) == 0 && fsync(fd) == 0;
}

bool keep_held(spool &held, const char *path, char (&kept)[PATH_MAX], uint8_t *scratch, size_t n) {
    char dir[PATH_MAX] = "";
    const char *base = "kavro";
    if (path != nullptr && std::strlen(path) < sizeof dir) {
        std::memcpy(dir, path, std::strlen(path) + 1);
        char *slash = std::strrchr(dir, '/');
        base = slash == nullptr ? path : path + (slash - dir) + 1;
        if (slash == nullptr)
            std::memcpy(dir, ".", 2);
        else
            slash[slash == dir ? 1 : 0] = '\0';
    }
    const char *tmp = std::getenv("TMPDIR");
    const char *places[] = {dir, tmp == nullptr || *tmp == '\0' ? "/tmp" : tmp};
    int first_error = 0;
    for (const char *place : places) {
        if (*place == '\0') continue;
        int fd = new_copy(place, base, kept);
        bool ok = fd >= 0 && copy_held(held, fd, scratch, n) && fsync(fd) == 0;
        if (!ok && first_error == 0) first_error = errno;
        if (fd >= 0) {
            if (close(fd) != 0) ok = false;
            if (!ok) unlink(kept);
        }
        if (ok) return true;
    }
    errno = first_error;
    return false;
}
