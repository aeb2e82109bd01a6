#include "replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A named new file (where the system or the file system has no unnamed
// ones) is removed by these signals' handler before the signal takes its
// course. It is the only state a handler may reach, so it is global.
char pending[PATH_MAX];

extern "C" void remove_pending(int sig) {
    if (pending[0] != '\0') unlink(pending);
    signal(sig, SIG_DFL);
    raise(sig);
}

void guard(const std::string &path) {
    if (path.size() >= sizeof pending) return;
    std::memcpy(pending, path.c_str(), path.size() + 1);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGXCPU}) {
        struct sigaction old {};
        // A signal the caller ignores stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(sig, remove_pending);
    }
}

void unguard() { pending[0] = '\0'; }

// Links an unnamed file into dir under a name of its own, returned in name.
bool link_unnamed(replacement &r, std::string &name) {
    std::string proc = "/proc/self/fd/" + std::to_string(r.fd);
    for (unsigned attempt = 0;; attempt++) {
        name = "." + r.base + ".kavro-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        if (linkat(AT_FDCWD, proc.c_str(), r.dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST || attempt > 100) return false;
    }
}

void close_both(replacement &r) {
    int saved = errno;
    if (r.fd >= 0) close(r.fd);
    if (r.dir_fd >= 0) close(r.dir_fd);
    r.fd = r.dir_fd = -1;
    errno = saved;
}

}  // namespace

bool replace_begin(const char *path, replacement &r) {
    char *real = realpath(path, nullptr);
    if (real == nullptr) return false;
    std::string target = real;
    std::free(real);
    size_t slash = target.rfind('/');
    std::string dir = slash == 0 ? "/" : target.substr(0, slash);
    r.base = target.substr(slash + 1);
    r.dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (r.dir_fd < 0) return false;
#ifdef KAVRO_HAVE_O_TMPFILE
    // Naming it at the end goes through /proc; without /proc, use a name.
    if (access("/proc/self/fd", X_OK) == 0) {
        r.fd = openat(r.dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (r.fd >= 0) {
            r.unnamed = true;
            return true;
        }
    }
#endif
    std::string name = dir + "/." + r.base + ".kavro-XXXXXX";
    r.fd = mkostemp(name.data(), O_CLOEXEC);
    if (r.fd < 0) {
        close_both(r);
        return false;
    }
    r.temp_name = name.substr(name.rfind('/') + 1);
    guard(name);
    return true;
}

bool replace_commit(replacement &r) {
    struct stat old;
    if (fstatat(r.dir_fd, r.base.c_str(), &old, 0) == 0) {
        // Owner and group where the process may set them; the group alone
        // where it may set only that (a member of the file's group).
        if (fchown(r.fd, old.st_uid, old.st_gid) != 0) (void)fchown(r.fd, static_cast<uid_t>(-1), old.st_gid);
        (void)fchmod(r.fd, old.st_mode & 07777);
    }
    // fsync reports what writing could not; once it has passed, close has
    // nothing left to fail on, so its result is not needed.
    bool ok = fsync(r.fd) == 0;
    std::string name;
    if (r.unnamed) {
        ok = ok && link_unnamed(r, name);
    } else {
        name = r.temp_name;
    }
    bool named = ok || !r.unnamed;
    ok = ok && renameat(r.dir_fd, name.c_str(), r.dir_fd, r.base.c_str()) == 0;
    if (!ok && named) {
        int saved = errno;
        unlinkat(r.dir_fd, name.c_str(), 0);
        errno = saved;
    }
    unguard();
    close_both(r);
    return ok;
}

void replace_abandon(replacement &r) {
    if (r.fd < 0) return;
    if (!r.unnamed) unlinkat(r.dir_fd, r.temp_name.c_str(), 0);
    unguard();
    close_both(r);
}
