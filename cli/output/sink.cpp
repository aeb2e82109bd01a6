// SPDX-License-Identifier: MIT
// The sink: the output's kinds, its buffers and its replacement.
#include "cli/output/sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cli/base/system.h"

namespace {

// Bytes of the dump formatted at a time: 4096 lines, 274 KiB of text, so
// that the lines stay in cache until they are written.
constexpr size_t dump_batch = size_t{4096} * 16;

// Records the first failure; returns whether the sink has none.
bool record_failure(sink &s, bool ok) {
    if (!ok && !s.failed) s.failed = true, s.error = errno;
    return !s.failed;
}

// Formats and writes the dump's lines of p[0, n) at once.
bool write_dump(sink &s, const uint8_t *p, size_t n) {
    for (size_t done = 0; done < n; done += dump_batch) {
        size_t piece = n - done < dump_batch ? n - done : dump_batch;
        size_t made = kavro_dump_format(&s.dump, p + done, piece, s.dump_text);
        if (!s.write(s.fd, s.dump_text, made)) return false;
    }
    return true;
}

}  // namespace

bool sink_begin_replacement(sink &s, const char *path) { return replace_begin(path, s.replaced); }

bool sink_reserve(sink &s, sink_kind kind, size_t room) {
    s.kind = kind;
    if (kind == sink_kind::dump) {
        s.dump_text = static_cast<char *>(std::malloc(kavro_dump_room(dump_batch)));
        if (s.dump_text == nullptr) {
            errno = ENOMEM;
            return false;
        }
    }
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
    // The dump is formatted here, so it is written here too.
    if (s.kind == sink_kind::dump) return record_failure(s, s.failed || n == 0 || write_dump(s, p, n));
    if (!s.failed && n > 0 && !s.behind.running && n >= s.behind_from)
        (void)write_behind_start(s.behind, s.fd, s.write);
    if (!s.behind.running) return record_failure(s, s.failed || n == 0 || s.write(s.fd, p, n));
    // The thread has the buffer now, until it is written.
    s.lent = nullptr;
    return record_failure(s, write_behind_put(s.behind, p, n));
}

bool sink_wait(sink &s) { return record_failure(s, write_behind_wait(s.behind)); }

void sink_stop(sink &s) { write_behind_stop(s.behind); }

bool sink_write_last(sink &s, size_t n) {
    if (!sink_write(s, n)) return false;
    // The dump's short last line; nothing of it went to the thread.
    if (s.kind == sink_kind::dump)
        return record_failure(s, s.write(s.fd, s.dump_text, kavro_dump_finish(&s.dump, s.dump_text)));
    return record_failure(s, write_behind_finish(s.behind));
}

bool sink_cut(sink &s) {
    off_t end = lseek(s.fd, 0, SEEK_CUR);
    return end >= 0 && cut_file(s.fd, end);
}

bool sink_close(sink &s) {
    write_behind_stop(s.behind);
    std::free(s.dump_text);
    s.dump_text = nullptr;
    if (s.kind == sink_kind::replacement) return replace_commit(s.replaced);
    if (s.kind != sink_kind::file) return true;
    int fd = s.fd;
    s.fd = -1;
    return close(fd) == 0;
}

void sink_abandon(sink &s) {
    write_behind_stop(s.behind);
    std::free(s.dump_text);
    s.dump_text = nullptr;
    // A replacement started but not committed: the old file stays as it was.
    replace_abandon(s.replaced);
    if (s.kind == sink_kind::file && s.fd >= 0) close(s.fd);
    s.fd = -1;
    s.lent = nullptr;
    write_behind_release(s.behind);
}
