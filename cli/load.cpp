#include "load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>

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

// Regular files from this size on are mapped rather than read: the pages
// come straight from the page cache, with no copy and no fresh memory.
constexpr size_t map_from = size_t{1} << 20;

// A mapped file that shrinks under us faults on the pages past its new end,
// and so does a page the device fails to deliver.
void mapped_input_gone(int) {
    static const char message[] = "\nError: input file shrank or could not be read\n";
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(exit_fatal);
}

uint8_t *map_input(int fd, size_t size) {
    struct sigaction sa {};
    sa.sa_handler = mapped_input_gone;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, nullptr);
    return static_cast<uint8_t *>(buffer_map_file(fd, size));
}

}  // namespace

uint8_t *incremental_fread(int fd, int64_t *len) {
#ifdef F_SETPIPE_SZ
    // A larger pipe means fewer reads and fewer wake-ups of the writer.
    (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
    // Geometric growth keeps reading linear in the size of the stream; pages
    // are made present a chunk at a time, only as far as data arrives.
    constexpr size_t chunk = size_t{2} << 20;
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
        size_t want = cap - used < chunk ? cap - used : chunk;
        buffer_prefault(buf, used, used + want);
        size_t got = read_upto(fd, buf + used, want);
        used += got;
        if (got < want) break;  // the end of the stream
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
    // Files that report no size at all (those under /proc, for one) are read
    // to their end like a stream; for a truly empty file that is the same.
    bool sized = S_ISREG(st.st_mode) && st.st_size > 0;
    if (sized && static_cast<size_t>(st.st_size) >= map_from) {
        buf = map_input(fd, static_cast<size_t>(st.st_size));
        if (buf == nullptr) std_err();
        *len = st.st_size;
    } else if (sized) {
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
