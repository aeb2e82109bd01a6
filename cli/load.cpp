#include "load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "../codec/buffer.h"
#include "std_err.h"

namespace {

// Linux transfers at most about 2 GiB in one read; larger files take several.
constexpr size_t max_read = size_t{1} << 30;

// Reads into p[0, n) until it is full or the file ends; returns the count.
size_t read_upto(int fd, uint8_t *p, size_t n) {
    size_t got = 0;
    while (got < n) {
        size_t want = n - got < max_read ? n - got : max_read;
        ssize_t r = read(fd, p + got, want);
        if (r == 0) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            std_err();
        }
        got += static_cast<size_t>(r);
    }
    return got;
}

}  // namespace

uint8_t *incremental_fread(int fd, int64_t *len) {
    // Geometric growth keeps reading linear in the size of the stream.
    size_t cap = size_t{1} << 16, used = 0;
    auto *buf = static_cast<uint8_t *>(buffer_alloc(cap));
    if (buf == nullptr) std_err();
    for (;;) {
        if (used == cap) {
            auto *grown = static_cast<uint8_t *>(buffer_resize(buf, cap * 2));
            if (grown == nullptr) std_err();
            buf = grown;
            cap *= 2;
        }
        size_t want = cap - used < max_read ? cap - used : max_read;
        ssize_t r = read(fd, buf + used, want);
        if (r == 0) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            std_err();
        }
        used += static_cast<size_t>(r);
    }
    *len = static_cast<int64_t>(used);
    return buf;
}

uint8_t *fdload(const char *path, int64_t *len) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) std_err();
    struct stat st;
    if (fstat(fd, &st) != 0) std_err();
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        std_err();
    }
    uint8_t *buf;
    if (S_ISREG(st.st_mode)) {
        auto size = static_cast<size_t>(st.st_size);
        buf = static_cast<uint8_t *>(buffer_alloc(size));
        if (buf == nullptr) std_err();
        *len = static_cast<int64_t>(read_upto(fd, buf, size));
    } else {
        buf = incremental_fread(fd, len);
    }
    close(fd);
    return buf;
}
