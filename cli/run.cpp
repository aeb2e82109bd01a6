#include "run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "header.h"
#include "kavro/kavro.h"
#include "plan.h"
#include "put_back.h"
#include "same_file.h"
#include "sink.h"
#include "source.h"

namespace {

struct conversion {
    bool encode;
    kavro_encoder enc{};
    kavro_decoder dec{};
};

size_t convert(conversion &c, const uint8_t *p, size_t n, uint8_t *out) {
    if (c.encode) return kavro_encode_chunk(&c.enc, p, n, reinterpret_cast<char *>(out));
    return kavro_decode_chunk(&c.dec, p, n, out);
}

size_t convert_finish(conversion &c, uint8_t *out) {
    return c.encode ? kavro_encode_finish(&c.enc, reinterpret_cast<char *>(out)) : kavro_decode_finish(&c.dec, out);
}

int64_t encoded_size(int64_t n) { return (n + 2) / 3 * 4; }

// One run in progress: its plan, its two ends and its buffers.
struct run {
    const run_io &io;
    bool encode;
    // Input converted at a time. Encoding takes three quarters of a chunk
    // (a multiple of 3 at the full size, so that every piece encodes to
    // whole groups), and its text then fills no more room than decoding.
    size_t take;
    run_plan plan{};
    source in;
    sink out;
    uint8_t *buf_in = nullptr;
    // An input overwritten in place that began further into its file: the
    // file's bytes before it, which the output may overwrite too.
    spool before;
    const char *input_label = "standard input";    // for messages
    const char *output_label = "standard output";  //
    run_outcome outcome;

    run(const run_io &io_, bool encode_)
        : io(io_), encode(encode_), take(encode_ ? std::max(io_.chunk / 4 * 3, size_t{1}) : io_.chunk) {}
    ~run() {
        sink_abandon(out);
        source_close(in);
        std::free(buf_in);
        spool_release(before);
    }
    run(const run &) = delete;
    run &operator=(const run &) = delete;

    bool fail(const char *why, const char *dir = nullptr) {
        outcome.ok = false;
        if (dir == nullptr)
            std::snprintf(outcome.reason, sizeof outcome.reason, "%s", why);
        else
            std::snprintf(outcome.reason, sizeof outcome.reason, "cannot hold the input in a temporary file in %s: %s",
                          dir, why);
        return false;
    }
    bool fail_errno() { return fail(std::strerror(errno)); }
    bool stop_by_signal() {
        outcome.signal = overwrite_interrupted();
        return fail("stopped by a signal");
    }
    // "cannot VERB WHAT: reason".
    bool fail_to(const char *verb, const char *what) {
        outcome.ok = false;
        std::snprintf(outcome.reason, sizeof outcome.reason, "cannot %s %s: %s", verb, what, std::strerror(errno));
        return false;
    }
    // Adds to the reason.
    void amend(const char *format, const char *a = "", const char *b = "") {
        size_t used = std::strlen(outcome.reason);
        std::snprintf(outcome.reason + used, sizeof outcome.reason - used, format, a, b);
    }
    void line(const char *text) { std::fputs(text, io.report); }
    void size_line(const char *what, int64_t n) { std::fprintf(io.report, "- %s %" PRId64 "\n", what, n); }
};

// A failed read of the input, by its kind.
bool read_failure(run &r, int64_t code) {
    if (code == read_shrank) return r.fail("input file shrank or could not be read");
    if (code == hold_failed) return r.fail(std::strerror(errno), r.in.held.failed_dir);
    return r.fail_to("read", r.input_label);
}

// A failed write of the output (or of its last steps).
bool write_failure(run &r, int error) {
    errno = error;
    r.fail_to("write", r.output_label);
    // The new file that was to replace it is dropped.
    if (r.plan.sink == sink_kind::replacement) r.amend("; the original is kept");
    return false;
}

// A new file that could not take the output's place, which is as it was.
bool replace_failure(run &r, const char *output_name) {
    r.outcome.ok = false;
    std::snprintf(r.outcome.reason, sizeof r.outcome.reason, "cannot replace %s: %s; the original is kept", output_name,
                  std::strerror(errno));
    return false;
}

// The output's first failure: its open, or a write.
bool sink_failure(run &r) {
    errno = r.out.error;
    return r.out.open_failed ? r.fail_errno() : write_failure(r, r.out.error);
}

// Applies the "begin-" rule and leaves the input at the first byte to
// decode. Returns the length of the line dropped, or -1 on failure.
int64_t drop_header(run &r) {
    source_look_ahead(r.in);
    uint8_t head[6];
    size_t have = 0;
    int64_t offset = 0, skip = 0;
    for (;;) {
        int64_t n = source_read(r.in, r.buf_in, r.io.chunk);
        if (n < 0) return read_failure(r, n), -1;
        if (n == 0) break;
        auto got = static_cast<size_t>(n);
        if (have < sizeof head) {
            size_t take = std::min(sizeof head - have, got);
            std::memcpy(head + have, r.buf_in, take);
            have += take;
            if (have < sizeof head) {
                offset += n;
                continue;
            }
            if (!begins_header(head, have)) break;
        }
        // The first six bytes are "begin-", so the search may start at 0.
        const uint8_t *end = find_line_end(r.buf_in, got);
        if (end != nullptr) {
            if (*end == '\n') skip = offset + (end - r.buf_in) + 1;
            break;
        }
        offset += n;
    }
    if (!source_rewind(r.in, skip)) return r.fail_to("read", r.input_label), -1;
    return skip;
}

struct totals {
    int64_t in = 0, out = 0;
    bool stopped = false;  // ended early: the output failed and the sizes need no more reading
};

// Converts the rest of the input, into the sink or (to count) nowhere.
// Returns false on a fatal error.
bool pass(run &r, bool deliver, bool stop_on_failure, totals &t) {
    conversion c{r.encode};
    // After an end mark nothing can change the result, so a file is read
    // no further; a stream is, so that no writer upstream sees a broken pipe.
    bool ended = false;
    for (;;) {
        if (r.plan.overwrites_input && deliver && overwrite_interrupted() != 0) return r.stop_by_signal();
        int64_t n = ended ? 0 : source_read(r.in, r.buf_in, r.take);
        if (n < 0) {
            int read_error = errno;
            // A write handed over before this read may have failed first,
            // and then it is what the run reports.
            if (deliver && !sink_wait(r.out)) {
                if (r.out.error == EPIPE) return write_failure(r, EPIPE);
                if (stop_on_failure) {
                    t.stopped = true;
                    return true;
                }
                sink_failure(r);
                if (n == read_failed) r.amend("; then cannot read %s: %s", r.input_label, std::strerror(read_error));
                return false;
            }
            errno = read_error;
            return read_failure(r, n);
        }
        uint8_t *out = sink_lend(r.out);
        size_t made = n == 0 ? convert_finish(c, out) : convert(c, r.buf_in, static_cast<size_t>(n), out);
        t.in += n;
        t.out += static_cast<int64_t>(made);
        bool written = true;
        if (deliver)
            written = sink_write(r.out, out, made) && (n != 0 || sink_flush(r.out));
        else
            sink_give_back(r.out, out);
        // Nothing more can reach a reader that has gone.
        if (!written && r.out.error == EPIPE) return write_failure(r, EPIPE);
        if (n == 0) return true;
        ended = !r.encode && r.in.regular && kavro_decode_ended(&c.dec) != 0;
        if (!written && stop_on_failure) {
            t.stopped = true;
            return true;
        }
    }
}

bool streams_meet(const run_io &io) {
    int report = fileno(io.report);
    // Two terminals are taken as one: a second, different terminal is rare,
    // and putting the sizes first there does no harm.
    if (isatty(io.output_fd) && isatty(report)) return true;
    return same_file(io.output_fd, report) && !is_dev_null(io.output_fd);
}

// Writes the result, once the sizes that come first are out.
bool write_result(run &r, const char *output_name, int64_t in_size, int64_t announced) {
    sink_open(r.out, output_name, r.io.output_fd);
    totals t;
    // Encoding an input of known size needs no more reading to give the sizes.
    if (!pass(r, true, r.encode && in_size >= 0, t)) return false;
    int64_t out_size = t.stopped ? encoded_size(in_size) : t.out;

    if (in_size < 0) r.size_line("input size ", t.in);
    if (!r.plan.sizes_first) {
        r.size_line("output size", out_size);
        if (r.plan.sink != sink_kind::dump)
            std::fprintf(r.io.report, "- output file: %s\n",
                         r.plan.sink == sink_kind::standard_output ? "stdout" : output_name);
    }
    if (r.out.failed) return sink_failure(r);
    if (announced >= 0 && announced != out_size) return r.fail("input file changed while it was read");
    // An interrupt that came as the last pieces went out still undoes the run.
    if (r.plan.overwrites_input && overwrite_interrupted() != 0) return r.stop_by_signal();
    if (r.plan.truncate_output) {
        // The old contents of the input may run on past the result.
        // A file that is already as long as the result is left alone: an
        // append-only file refuses even a cut to its own length.
        int fd = r.plan.sink == sink_kind::file ? r.out.fd : r.io.output_fd;
        off_t end = lseek(fd, 0, SEEK_CUR);
        struct stat st;
        if (end < 0 || fstat(fd, &st) != 0 || (st.st_size != end && ftruncate(fd, end) != 0))
            return r.fail_to("cut to the result's length", r.output_label);
    }
    if (sink_close(r.out)) return true;
    return r.plan.sink == sink_kind::replacement ? replace_failure(r, output_name) : write_failure(r, errno);
}

// The output over its held input has failed: the original goes back, or
// is kept where it can be, and the reason says which.
void put_back_original(run &r, const char *output_name) {
    sink_stop(r.out);               // no write may come after those that put it back
    if (r.out.open_failed) return;  // an open that fails truncates nothing
    int fd = r.plan.sink == sink_kind::file ? r.out.fd : r.io.output_fd;
    // A named output whose close failed is opened once more.
    int reopened = fd < 0 ? open(output_name, O_WRONLY | O_CLOEXEC) : -1;
    original o{r.before, r.in.held, r.in.start};
    // Without the offset that the writes reached, all of it is written again.
    if (reopened >= 0) lseek(reopened, 0, SEEK_END);
    bool restored = put_back(fd < 0 ? reopened : fd, o, r.buf_in, r.io.chunk);
    if (reopened >= 0 && close(reopened) != 0) restored = false;
    if (restored) return r.amend("; the original is put back");
    const char *why = std::strerror(errno);
    char kept[PATH_MAX];
    if (keep_original(o, r.plan.sink == sink_kind::file ? output_name : nullptr, kept, r.buf_in, r.io.chunk))
        return r.amend("; the original could not be put back (%s) and is kept in %s", why, kept);
    r.amend("; the original could not be put back (%s) nor kept elsewhere", why);
}

bool execute(run &r, const char *output_name) {
    int64_t skip = 0;
    if (r.plan.hold_input) {
        int64_t held = source_hold_all(r.in, r.buf_in, r.io.chunk);
        if (held < 0) return read_failure(r, held);
    }
    if (r.plan.header != header_search::none && (skip = drop_header(r)) < 0) return false;

    int64_t in_size = source_size(r.in);
    if (in_size >= 0) {
        in_size -= skip;
        r.size_line("input size ", in_size);
    }
    int64_t announced = -1;
    if (r.plan.sizes_first) {
        if (r.encode) {
            announced = encoded_size(in_size);
        } else {
            totals counted;
            if (!pass(r, false, false, counted)) return false;
            announced = counted.out;
            if (!source_rewind(r.in, skip)) return r.fail_to("read", r.input_label);
        }
        r.size_line("output size", announced);
        if (r.plan.sink == sink_kind::standard_output) r.line("- output file: stdout\n");
    }
    if (!r.plan.overwrites_input) return write_result(r, output_name, in_size, announced);

    original o{r.before, r.in.held, r.in.start};
    if (r.in.start > 0 && !hold_before(r.in.fd, o, r.buf_in, r.io.chunk)) return r.fail_to("read", r.input_label);
    r.out.keep_contents = true;
    overwrite_guard();
    bool ok = write_result(r, output_name, in_size, announced);
    if (!ok) put_back_original(r, output_name);
    // A signal noted after the last look came when the result was already
    // complete and in place: ending the run by it now would only report as
    // failed a run that has done all it was to do.
    overwrite_unguard();
    return ok;
}

}  // namespace

run_outcome convert_run(bool encode, const char *input_name, const char *output_name, const run_io &io) {
    run r(io, encode);
    bool from_stdin = std::strcmp(input_name, "-") == 0;
    std::fprintf(io.report, "- input file: %s\n", from_stdin ? "stdin" : input_name);
    if (!from_stdin) r.input_label = input_name;
    bool opened = from_stdin ? source_from_fd(io.input_fd, r.in) : source_open(input_name, r.in);
    if (!opened) {
        // A closed standard input is named; a path that cannot be opened says only why.
        if (from_stdin)
            r.fail_to("read", r.input_label);
        else
            r.fail_errno();
        return r.outcome;
    }

    run_facts f{};
    f.encode = encode;
    f.input_sized = r.in.regular;
    f.output_named = output_name != nullptr && std::strcmp(output_name, "-") != 0;
    f.dump = output_name == nullptr;
    f.streams_meet = !f.output_named && streams_meet(io);
    // An output that is the input would be truncated before it is read.
    f.output_is_input =
        r.in.regular && (f.output_named ? path_is_file(output_name, r.in.fd) : same_file(io.output_fd, r.in.fd));
    // Replacing goes through the directory; a file that the user may not
    // write stays refused, as opening it for writing would refuse it.
    f.can_replace = f.output_named && f.output_is_input && access(output_name, W_OK) == 0 &&
                    replace_begin(output_name, r.out.replaced);
    r.plan = make_plan(f);
    r.out.kind = r.plan.sink;
    r.out.behind_from = io.behind_from;
    r.out.write = io.write;
    if (f.output_named) r.output_label = output_name;

    size_t out_room = std::max(kavro_decode_room(io.chunk), kavro_encode_room(r.take));
    r.buf_in = static_cast<uint8_t *>(std::aligned_alloc(64, (io.chunk + 63) & ~size_t{63}));
    if (r.buf_in == nullptr || !sink_reserve(r.out, out_room)) {
        r.fail(std::strerror(ENOMEM));
        return r.outcome;
    }

    if (execute(r, output_name)) std::fputs("- done\n", io.report);
    return r.outcome;
}
