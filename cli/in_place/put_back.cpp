// SPDX-License-Identifier: MIT
// The original of an input overwritten in place: held, put back or kept.
#include "cli/in_place/put_back.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/base/system.h"
#include "cli/base/write_all.h"

namespace {

// Copies the first `most` held bytes to fd at its offset.
bool copy_held(spool &held, int fd, int64_t most, uint8_t *scratch, size_t n) {
    held.where = 0;
    while (held.where < most) {
        auto left = static_cast<uint64_t>(most - held.where);
        int64_t got = spool_read(held, scratch, left < n ? static_cast<size_t>(left) : n);
        if (got < 0) return false;
        if (got == 0) return true;
        if (!write_all(fd, scratch, static_cast<size_t>(got))) return false;
    }
    return true;
}

// A new file in dir named after base; its path in `name`.
int new_copy(const char *dir, const char *base, char (&name)[PATH_MAX]) {
    int n = std::snprintf(name, sizeof name, "%s/%.*s.kavro-original-XXXXXX", dir, name_kept, base);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return unique_file(name);
}

}  // namespace

bool hold_before(int fd, original &o, uint8_t *scratch, size_t n) {
    for (int64_t at = 0; at < o.at;) {
        size_t want = static_cast<uint64_t>(o.at - at) < n ? static_cast<size_t>(o.at - at) : n;
        int64_t got = read_at(fd, scratch, want, at);
        if (got <= 0) {
            if (got == 0) errno = EIO;  // the file is shorter than where its input began
            return false;
        }
        if (!spool_write(o.before, scratch, static_cast<size_t>(got))) return false;
        at += got;
    }
    return true;
}

bool put_back(int fd, original &o, int64_t also_reached, uint8_t *scratch, size_t n) {
    int appends = appending(fd);
    off_t reach = lseek(fd, 0, SEEK_CUR);
    if (appends < 0 || reach < 0) return false;
    if (also_reached > reach) reach = also_reached;
    // Writes that append left the original before them as it was. Past
    // where the writes reached, the file is as it was too: writing it again
    // could only fail, past a file size limit for one.
    if (appends == 0) {
        if (lseek(fd, 0, SEEK_SET) < 0 || !copy_held(o.before, fd, reach < o.at ? reach : o.at, scratch, n))
            return false;
        if (reach > o.at && (lseek(fd, o.at, SEEK_SET) < 0 || !copy_held(o.held, fd, reach - o.at, scratch, n)))
            return false;
    }
    // Cutting, which never grows the file, is allowed past the limit too.
    if (!cut_file(fd, o.at + o.held.size)) return false;
    return sync_file(fd);
}

bool keep_original(original &o, const char *path, char (&kept)[PATH_MAX], uint8_t *scratch, size_t n) {
    char dir[PATH_MAX] = "";
    const char *base = "kavro";
    if (path != nullptr && std::strlen(path) < sizeof dir) {
        std::memcpy(dir, path, std::strlen(path) + 1);
        char *slash = last_separator(dir);
        base = slash == nullptr ? path : path + (slash - dir) + 1;
        if (slash == nullptr)
            std::memcpy(dir, ".", 2);
        else
            slash[slash == dir ? 1 : 0] = '\0';
    }
    const char *places[] = {dir, temporary_dir()};
    int first_error = 0;
    for (const char *place : places) {
        if (*place == '\0') continue;
        int fd = new_copy(place, base, kept);
        bool ok = fd >= 0 && copy_held(o.before, fd, o.before.size, scratch, n) &&
                  copy_held(o.held, fd, o.held.size, scratch, n) && sync_file(fd);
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

restored restore_original(int fd, const char *path, const char *keep_beside, original &o, int64_t also_reached,
                          char (&kept)[PATH_MAX], int &put_back_error, uint8_t *scratch, size_t n) {
    int reopened = fd < 0 ? open_file(path, O_WRONLY) : -1;
    // Without the offset that the writes reached, all of it is written
    // again: the file may have been cut shorter than the original too.
    if (reopened >= 0) {
        lseek(reopened, 0, SEEK_END);
        also_reached = std::max(also_reached, o.at + o.held.size);
    }
    bool restored_here = put_back(fd < 0 ? reopened : fd, o, also_reached, scratch, n);
    if (reopened >= 0 && close(reopened) != 0) restored_here = false;
    if (restored_here) return restored::put_back;
    put_back_error = errno;
    return keep_original(o, keep_beside, kept, scratch, n) ? restored::kept : restored::lost;
}
