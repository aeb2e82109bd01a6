/*
 * Carries converted bytes to a named file, a replacement file or a descriptor it is given, raw or
 * as dump text. After reserving and opening, a caller alternates lending a buffer and writing it,
 * then flushes and closes, or abandons. Small pieces and dump text are written within the call,
 * while large raw pieces start a write-behind thread. Both routes record failure in the same two
 * fields.
 */
#include "sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Bytes of the dump formatted at a time: 4096 lines, 274 KiB of text, so
// that the lines stay in cache until they are written.
constexpr size_t dump_batch = size_t{4096} * 16;

// Keeps only the first failure. It reads errno, so nothing that could change errno may run between
// the failing call and this one.
bool note(sink &s, bool ok) {
    if (!ok && !s.failed) s.failed = true, s.error = errno;
    return !s.failed;
}

}  // namespace

void sink_open(sink &s, const char *path, int fd) {
    switch (s.kind) {
    case sink_kind::file:
        s.fd = open(path, O_WRONLY | O_CREAT | (s.keep_contents ? 0 : O_TRUNC) | O_CLOEXEC, 0666);
        s.open_failed = !note(s, s.fd >= 0);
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

bool sink_reserve(sink &s, size_t room) {
    if (s.kind == sink_kind::dump) {
        s.lines = static_cast<char *>(std::malloc(kavro_dump_room(dump_batch)));
        if (s.lines == nullptr) {
            errno = ENOMEM;
            return false;
        }
    }
    return write_behind_reserve(s.behind, room);
}

uint8_t *sink_lend(sink &s) { return write_behind_lend(s.behind); }

void sink_give_back(sink &s, uint8_t *p) { write_behind_give_back(s.behind, p); }

namespace {

// Formats and writes the dump's lines of p[0, n) at once.
bool write_dump(sink &s, const uint8_t *p, size_t n) {
    // The lines buffer has room for one batch, so 100000 bytes go out as 65536 and then 34464.
    for (size_t done = 0; done < n; done += dump_batch) {
        size_t piece = n - done < dump_batch ? n - done : dump_batch;
        size_t made = kavro_dump_format(&s.dump, p + done, piece, s.lines);
        if (!s.write(s.fd, s.lines, made)) return false;
    }
    return true;
}

}  // namespace

bool sink_write(sink &s, uint8_t *p, size_t n) {
    // Once the thread runs, smaller pieces go through it too, which keeps the output in order. If
    // it is still not running after this, the piece is written below.
    if (!s.failed && n > 0 && s.kind != sink_kind::dump && !s.behind.running && n >= s.behind_from)
        (void)write_behind_start(s.behind, s.fd, s.write);
    if (s.behind.running) return note(s, write_behind_put(s.behind, p, n));
    // After an earlier failure this is true without writing, but the call still returns false
    // because failed is never cleared.
    bool ok = s.failed || n == 0 || (s.kind == sink_kind::dump ? write_dump(s, p, n) : s.write(s.fd, p, n));
    note(s, ok);
    write_behind_give_back(s.behind, p);
    return !s.failed;
}

bool sink_wait(sink &s) { return note(s, write_behind_wait(s.behind)); }

void sink_stop(sink &s) { write_behind_stop(s.behind); }

bool sink_flush(sink &s) {
    bool ok = sink_wait(s);
    write_behind_stop(s.behind);
    if (!ok || s.kind != sink_kind::dump) return ok;
    return note(s, s.write(s.fd, s.lines, kavro_dump_finish(&s.dump, s.lines)));
}

bool sink_close(sink &s) {
    write_behind_stop(s.behind);
    std::free(s.lines);
    s.lines = nullptr;
    if (s.kind == sink_kind::replacement) return replace_commit(s.replaced);
    if (s.kind != sink_kind::file) return true;
    // Cleared before closing, so that a later sink_abandon does not close the descriptor twice.
    int fd = s.fd;
    s.fd = -1;
    return close(fd) == 0;
}

void sink_abandon(sink &s) {
    write_behind_stop(s.behind);
    std::free(s.lines);
    s.lines = nullptr;
    if (s.kind == sink_kind::replacement) replace_abandon(s.replaced);
    // A descriptor passed to sink_open is left open.
    if (s.kind == sink_kind::file && s.fd >= 0) close(s.fd);
    s.fd = -1;
    write_behind_release(s.behind);
}
