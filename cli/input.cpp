#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Linux transfers at most about 2 GiB in one read.
constexpr size_t max_read = size_t{1} << 30;

// Reads into p[0, n) until it is full or the descriptor ends.
int64_t read_upto(int fd, uint8_t *p, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, p + got, n - got < max_read ? n - got : max_read);
        if (r == 0) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        got += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(got);
}

bool classify(input &in) {
    struct stat st;
    if (fstat(in.fd, &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
#ifdef KAVRO_HAVE_F_SETPIPE_SZ
        // A larger pipe means fewer reads and fewer wake-ups of the writer.
        if (S_ISFIFO(st.st_mode)) (void)fcntl(in.fd, F_SETPIPE_SZ, 1 << 20);
#endif
        return true;
    }
    off_t here = lseek(in.fd, 0, SEEK_CUR);
    // Files that report no size at all (those under /proc, for one) are read
    // to their end like a stream; for a truly empty file that is the same.
    if (here < 0 || st.st_size <= here) return true;
    in.regular = true;
    in.start = here;
    in.size = st.st_size - here;
    return true;
}

}  // namespace

bool fdload(const char *path, input &in) {
    in.fd = open(path, O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) return false;
    in.named = true;
    return classify(in);
}

bool open_stdin(input &in) {
    in.fd = STDIN_FILENO;
    return classify(in);
}

int64_t incremental_fread(input &in, uint8_t *buf, size_t n) {
    int64_t got;
    if (in.held) {
        got = spool_read(in.store, buf, n);
    } else if (in.regular) {
        auto left = static_cast<size_t>(in.size - in.pos);
        got = read_upto(in.fd, buf, n < left ? n : left);
        if (got >= 0 && static_cast<size_t>(got) < (n < left ? n : left)) return -2;
    } else {
        got = read_upto(in.fd, buf, n);
    }
    if (got > 0) in.pos += got;
    return got;
}

bool input_rewind(input &in, int64_t offset) {
    in.pos = offset;
    if (in.held) {
        in.store.where = offset;
        return true;
    }
    return in.regular && lseek(in.fd, in.start + offset, SEEK_SET) >= 0;
}

int64_t input_hold(input &in, const uint8_t *taken, size_t n, uint8_t *scratch, size_t scratch_size) {
    spool store;
    if (!spool_write(store, taken, n)) {
        spool_release(store);
        return -1;
    }
    for (;;) {
        int64_t got = incremental_fread(in, scratch, scratch_size);
        if (got == 0) break;
        if (got < 0 || !spool_write(store, scratch, static_cast<size_t>(got))) {
            spool_release(store);
            return got < 0 ? got : -1;
        }
    }
    if (in.held) spool_release(in.store);
    in.store = store;
    in.held = true;
    in.size = store.size;
    in.pos = 0;
    return 0;
}

void input_close(input &in) {
    if (in.held) spool_release(in.store);
    if (in.named && in.fd >= 0) close(in.fd);
    in.fd = -1;
}
