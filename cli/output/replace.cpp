// SPDX-License-Identifier: MIT
// The replacement of an output that is the input by a new file.
#include "cli/output/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef KAVRO_HAVE_XATTR
#include <linux/limits.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/base/signals.h"
#include "cli/base/system.h"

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

void set_remover(int sig) {
    struct sigaction old {};
    // A signal the caller ignores stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(sig, remove_pending);
}

void guard(const char *path) {
    size_t n = std::strlen(path);
    if (n >= sizeof pending) return;
    std::memcpy(pending, path, n + 1);
    // The signals that end a run, and a write past the file size limit.
    for_each_ending_signal(set_remover);
    set_remover(SIGXFSZ);
}

void unguard() { pending[0] = '\0'; }

// A new file's name: "." and the start of the output's name, then the suffix.
using new_name = char[NAME_MAX + 1];

// Links an unnamed file into dir under a name of its own, returned in name.
bool link_unnamed(replacement &r, new_name &name) {
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", r.fd);
    for (unsigned attempt = 0;; attempt++) {
        std::snprintf(name, sizeof name, ".%.*s.kavro-%ld-%u", name_kept, r.base, static_cast<long>(getpid()), attempt);
        if (linkat(AT_FDCWD, proc, r.dir_fd, name, AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST || attempt > 100) return false;
    }
}

void close_all(replacement &r) {
    int saved = errno;
    int *fds[] = {&r.fd, &r.dir_fd, &r.old_fd};
    for (int *fd : fds) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    errno = saved;
}

// Whether the file named base in dir is on another mount than dir (a file
// mounted over it, say), where a rename over it fails with EBUSY. The mount
// ids tell where the system gives them: a file mounted from the same file
// system has the same device, and overlayfs may give a file the device of
// its layer. Ids of 0 are taken as not given (some emulators).
bool is_mount_point(int dir_fd, const char *base) {
#ifdef KAVRO_HAVE_STATX_MNT_ID
    struct statx dx = {}, fx = {};
    if (statx(dir_fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &dx) == 0 &&
        statx(dir_fd, base, AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &fx) == 0 &&
        (dx.stx_mask & fx.stx_mask & STATX_MNT_ID) != 0 && (dx.stx_mnt_id != 0 || fx.stx_mnt_id != 0))
        return dx.stx_mnt_id != fx.stx_mnt_id;
#endif
    struct stat d, f;
    return fstat(dir_fd, &d) == 0 && fstatat(dir_fd, base, &f, AT_SYMLINK_NOFOLLOW) == 0 && d.st_dev != f.st_dev;
}

// Every extended attribute of the old file that the process can read, set
// on the new one where it can be (some need privileges, or a file system
// that takes them); those that cannot are left out, as an owner is.
void copy_attributes(const replacement &r) {
#ifdef KAVRO_HAVE_XATTR
    if (r.old_fd < 0 || flistxattr(r.old_fd, nullptr, 0) <= 0) return;
    // Room for the longest list of names and the largest value that Linux keeps.
    auto *names = static_cast<char *>(std::malloc(XATTR_LIST_MAX + XATTR_SIZE_MAX));
    if (names == nullptr) return;
    char *value = names + XATTR_LIST_MAX;
    ssize_t length = flistxattr(r.old_fd, names, XATTR_LIST_MAX);
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        ssize_t size = fgetxattr(r.old_fd, names + at, value, XATTR_SIZE_MAX);
        if (size >= 0) (void)fsetxattr(r.fd, names + at, value, static_cast<size_t>(size), 0);
    }
    std::free(names);
#else
    (void)r;
#endif
}

// The path with the symbolic links of its last part followed, in `out`,
// relative where they are: for a directory whose full name is longer than
// the system takes, where realpath fails.
bool follow_links(const char *path, char (&out)[PATH_MAX]) {
    size_t length = std::strlen(path);
    if (length + 2 >= sizeof out) {
        errno = ENAMETOOLONG;
        return false;
    }
    // A name alone is in the working directory.
    std::snprintf(out, sizeof out, "%s%s", std::strchr(path, '/') == nullptr ? "./" : "", path);
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(out, &st) != 0) return false;
        if (!S_ISLNK(st.st_mode)) return true;
        char target[PATH_MAX];
        ssize_t n = readlink(out, target, sizeof target - 1);
        if (n < 0) return false;
        target[n] = '\0';
        // An absolute target replaces the path; a relative one its last part.
        size_t keep = target[0] == '/' ? 0 : static_cast<size_t>(std::strrchr(out, '/') - out) + 1;
        if (keep + static_cast<size_t>(n) >= sizeof out) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::memcpy(out + keep, target, static_cast<size_t>(n) + 1);
    }
    errno = ELOOP;
    return false;
}

}  // namespace

bool replace_begin(const char *path, replacement &r) {
    // The resolved path: its directory, then the name, each within the
    // system's limits, as realpath gives them.
    char dir[PATH_MAX];
    if (realpath(path, dir) == nullptr && (errno != ENAMETOOLONG || !follow_links(path, dir))) return false;
    char *slash = std::strrchr(dir, '/');
    size_t base_length = std::strlen(slash + 1);
    if (base_length >= sizeof r.base) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(r.base, slash + 1, base_length + 1);
#ifdef KAVRO_HAVE_XATTR
    // Kept open to the end, for its extended attributes; if it cannot be
    // opened, it has none to give.
    r.old_fd = open(dir, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
    slash[slash == dir ? 1 : 0] = '\0';
    r.dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (r.dir_fd < 0 || is_mount_point(r.dir_fd, r.base)) {
        if (r.dir_fd >= 0) errno = EBUSY;
        close_all(r);
        return false;
    }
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
    // A path over PATH_MAX, which the system refuses, has room here too.
    char path_name[sizeof dir + sizeof r.temp_name];
    int dir_length = std::snprintf(path_name, sizeof path_name, "%s/", std::strcmp(dir, "/") == 0 ? "" : dir);
    char *name = path_name + dir_length;
    std::snprintf(name, sizeof r.temp_name, ".%.*s.kavro-XXXXXX", name_kept, r.base);
    r.fd = mkostemp(path_name, O_CLOEXEC);
    if (r.fd < 0) {
        close_all(r);
        return false;
    }
    std::memcpy(r.temp_name, name, std::strlen(name) + 1);
    guard(path_name);
    return true;
}

bool replace_commit(replacement &r) {
    struct stat old;
    if (fstatat(r.dir_fd, r.base, &old, 0) == 0) {
        // Owner and group where the process may set them; the group alone
        // where it may set only that (a member of the file's group). Kept
        // in a variable: _FORTIFY_SOURCE warns of an fchown result dropped.
        [[maybe_unused]] const bool owned =
            fchown(r.fd, old.st_uid, old.st_gid) == 0 || fchown(r.fd, static_cast<uid_t>(-1), old.st_gid) == 0;
        // After the owner, whose change drops security.capability; before
        // the mode, which then agrees with an access ACL copied here.
        copy_attributes(r);
        (void)fchmod(r.fd, old.st_mode & 07777);
    }
    // fsync reports what writing could not; once it has passed, close has
    // nothing left to fail on, so its result is not needed.
    bool ok = fsync(r.fd) == 0;
    new_name linked;
    const char *name = r.temp_name;
    // From the unnamed file's link, the signals that end a run wait, so
    // that none can leave the linked name behind; once the rename has put
    // the result in place, they wait until the process ends, so that none
    // can turn the finished run into a failure.
    signals_hold();
    if (r.unnamed) {
        ok = ok && link_unnamed(r, linked);
        name = linked;
    }
    bool named = ok || !r.unnamed;
    ok = ok && renameat(r.dir_fd, name, r.dir_fd, r.base) == 0;
    if (!ok && named) {
        int saved = errno;
        unlinkat(r.dir_fd, name, 0);
        errno = saved;
    }
    if (!ok) {
        int saved = errno;
        signals_release();
        errno = saved;
    }
    // So that the new name outlasts a crash. Its failure is not reported:
    // the result is in place and the original gone, so a failed run would
    // only invite converting the result again.
    if (ok) (void)fsync(r.dir_fd);
    unguard();
    close_all(r);
    return ok;
}

void replace_abandon(replacement &r) {
    if (r.fd < 0) return;
    if (!r.unnamed) unlinkat(r.dir_fd, r.temp_name, 0);
    unguard();
    close_all(r);
}
