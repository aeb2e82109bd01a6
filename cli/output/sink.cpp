// SPDX-License-Identifier: MIT
// The sink: the output's kinds, its buffers and its replacement.
#include "cli/output/sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "cli/base/system.h"

namespace {

// Records the first failure; returns whether the sink has none.
bool record_failure(sink &s, bool ok) {
    if (!ok && !s.failed) s.failed = true, s.error = errno;
    return !s.failed;
}

}  // namespace

bool sink_begin_replacement(sink &s, const char *path) { return replace_begin(path, s.replaced); }

bool sink_reserve(sink &s, sink_kind kind, size_t room) {
    s.kind = kind;
    return write_behind_reserve(s.behind, room);
}

uint8_t *sink_buffer(sink &s) {
    if (s.lent == nullptr) s.lent = write_behind_lend(s.behind);
    return s.lent;
}

void sink_open(sink &s, const char *path, int fd) {
    switch (s.kind) {
    case sink_kind::file:
        s.fd = open_file(path, O_WRONLY | O_CREAT | (s.keep_contents ? 0 : O_TRUNC), 0666);
        s.open_failed = !record_failure(s, s.fd >= 0);
        break;
    case sink_kind::replacement: s.fd = s.replaced.fd; break;
    case sink_kind::dump:
    case sink_kind::standard_output: s.fd = fd;
#ifdef KAVRO_HAVE_F_SETPIPE_SZ
        // A pipe that holds a whole output chunk wakes its reader less often.
        (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
        break;
    }
}

bool sink_write(sink &s, size_t n) {
    uint8_t *p = s.lent;
    if (!s.failed && n > 0 && !s.behind.running && n >= s.behind_from)
        (void)write_behind_start(s.behind, s.fd, s.write);
    if (s.behind.running && write_behind_retiring(s.behind)) {
        // Every piece handed over is written first, in order; p is still
        // the run's own.
        record_failure(s, write_behind_retire(s.behind));
    }
    if (!s.behind.running) return record_failure(s, s.failed || n == 0 || s.write(s.fd, p, n));
    // The thread has the buffer now, until it is written.
    s.lent = nullptr;
    return record_failure(s, write_behind_put(s.behind, p, n));
}

bool sink_wait(sink &s) { return record_failure(s, write_behind_wait(s.behind)); }

void sink_stop(sink &s) { write_behind_stop(s.behind); }

bool sink_write_last(sink &s, size_t n) {
    if (!sink_write(s, n)) return false;
    return record_failure(s, write_behind_finish(s.behind));
}

bool sink_write_text(sink &s, const char *text, size_t n) {
    return record_failure(s, s.failed || n == 0 || s.write(s.fd, text, n));
}

bool sink_cut(sink &s) {
    off_t end = lseek(s.fd, 0, SEEK_CUR);
    return end >= 0 && cut_file(s.fd, end);
}

bool sink_close(sink &s) {
    write_behind_stop(s.behind);
    if (s.kind == sink_kind::replacement) return replace_commit(s.replaced);
    if (s.kind != sink_kind::file) return true;
    int fd = s.fd;
    s.fd = -1;
    return close(fd) == 0;
}

void sink_abandon(sink &s) {
    write_behind_stop(s.behind);
    // A replacement started but not committed: the old file stays as it was.
    replace_abandon(s.replaced);
    if (s.kind == sink_kind::file && s.fd >= 0) close(s.fd);
    s.fd = -1;
    s.lent = nullptr;
    write_behind_release(s.behind);
}
