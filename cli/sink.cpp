#include "sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "write_all.h"

namespace {

bool note(sink &s, bool ok) {
    if (!ok && !s.failed) s.failed = true, s.error = errno;
    return !s.failed;
}

}  // namespace

void sink_open(sink &s, const char *path, int fd) {
    switch (s.kind) {
    case sink_kind::file:
        s.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        note(s, s.fd >= 0);
        break;
    case sink_kind::replacement: s.fd = s.replaced.fd; break;
    case sink_kind::standard_output:
    case sink_kind::dump: s.fd = s.dump.fd = fd;
#ifdef KAVRO_HAVE_F_SETPIPE_SZ
        // A pipe that holds a whole output chunk wakes its reader less often.
        (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
        break;
    }
}

bool sink_write(sink &s, const uint8_t *p, size_t n) {
    if (s.failed || n == 0) return !s.failed;
    return note(s, s.kind == sink_kind::dump ? dump_feed(s.dump, p, n) : write_all(s.fd, p, n));
}

bool sink_flush(sink &s) {
    if (s.failed || s.kind != sink_kind::dump) return !s.failed;
    return note(s, dump_finish(s.dump));
}

bool sink_close(sink &s) {
    if (s.kind == sink_kind::replacement) return replace_commit(s.replaced);
    if (s.kind != sink_kind::file) return true;
    int fd = s.fd;
    s.fd = -1;
    return close(fd) == 0;
}

void sink_abandon(sink &s) {
    if (s.kind == sink_kind::replacement) replace_abandon(s.replaced);
    if (s.kind == sink_kind::file && s.fd >= 0) close(s.fd);
    s.fd = -1;
}
