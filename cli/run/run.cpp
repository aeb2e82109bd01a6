// SPDX-License-Identifier: MIT
// The run: the loop over the input, piece by piece, and its progress lines.
//
// It takes the input a piece at a time, converts it and hands it to the
// output.
#include "cli/run/run.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "cli/base/system.h"
#include "cli/in_place/put_back.h"
#include "cli/input/header.h"
#include "cli/input/source.h"
#include "cli/output/sink.h"
#include "cli/plan/plan.h"
#include "kavro/kavro.h"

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

// Input looked at a time for the "begin-" line: a line of that kind is
// short, what is read for it is read again, and a stream's is held in
// memory for the whole run.
constexpr size_t header_look = size_t{16} << 10;

// The room that a piece's result needs, whichever way it converts.
size_t output_room(size_t chunk, size_t piece) { return std::max(kavro_decode_room(chunk), kavro_encode_room(piece)); }

// One run in progress: its plan, its two ends and its input buffer.
struct run_state {
    const run_io &io;
    bool encode;
    // Input converted at a time. Encoding takes three quarters of a chunk
    // (a multiple of 3 at the full size, so that every piece encodes to
    // whole groups), and its text then fills no more room than decoding.
    size_t piece;
    run_plan plan{};
    source in;
    sink out;
    uint8_t *buf_in = nullptr;
    // An input overwritten in place that began further into its file: the
    // file's bytes before it, which the output may overwrite too.
    spool before;
    const char *input_label = "standard input";    // for messages
    const char *output_label = "standard output";  //
    const char *input_line = "stdin";              // for the line that names it
    bool introduced = false;                       // the banner and that line are out
    run_outcome outcome;

    run_state(const run_io &io_, bool encode_)
        : io(io_), encode(encode_), piece(encode_ ? std::max(io_.chunk / 4 * 3, size_t{1}) : io_.chunk) {}
    ~run_state() {
        sink_abandon(out);
        source_close(in);
        buffer_free(buf_in);
        spool_release(before);
    }
    run_state(const run_state &) = delete;
    run_state &operator=(const run_state &) = delete;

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
    // The banner and the input's name, once, before any other line.
    void introduce() {
        if (introduced) return;
        introduced = true;
        if (io.banner != nullptr) line(io.banner);
        std::fprintf(io.report, "- input file: %s\n", input_line);
    }
    void size_line(const char *what, int64_t n) { std::fprintf(io.report, "- %s %" PRId64 "\n", what, n); }
};

// A failed read of the input, by its kind.
bool read_failure(run_state &r, int64_t code) {
    if (code == read_shrank) return r.fail("input file shrank or could not be read");
    if (code == hold_failed) return r.fail(std::strerror(errno), r.in.held.failed_dir);
    return r.fail_to("read", r.input_label);
}

// A failed write of the output (or of its last steps).
bool write_failure(run_state &r, int error) {
    errno = error;
    r.fail_to("write", r.output_label);
    // The new file that was to replace it is dropped.
    if (r.plan.sink == sink_kind::replacement) r.amend("; the original is kept");
    return false;
}

// A new file that could not take the output's place, which is as it was.
bool replace_failure(run_state &r, const char *output_name) {
    r.outcome.ok = false;
    std::snprintf(r.outcome.reason, sizeof r.outcome.reason, "cannot replace %s: %s; the original is kept", output_name,
                  std::strerror(errno));
    return false;
}

// The output's first failure: its open, or a write.
bool sink_failure(run_state &r) {
    errno = r.out.error;
    return r.out.open_failed ? r.fail_errno() : write_failure(r, r.out.error);
}

struct totals {
    int64_t in = 0, out = 0;
    bool stopped = false;  // ended early: the output failed and the sizes need no more reading
};

// What a pass over the input is for.
enum class pass_goal {
    count,          // the result's size: nothing is written
    write,          // the result, and after a failed write the sizes: the pass reads on
    write_or_stop,  // the result; a failed write ends the pass, the sizes being known
};

// Converts the rest of the input, a piece at a time, for the goal. Returns
// false on a fatal error.
bool convert_pass(run_state &r, pass_goal goal, totals &t) {
    bool writes = goal != pass_goal::count;
    conversion c{r.encode};
    // After an end mark nothing can change the result, so a file is read
    // no further; a stream is, so that no writer upstream sees a broken pipe.
    bool ended = false;
    int64_t n;
    for (;;) {
        if (writes && r.plan.overwrites_input && overwrite_interrupted() != 0) return r.stop_by_signal();
        n = ended ? 0 : source_read(r.in, r.buf_in, r.piece);
        if (n < 0) break;
        uint8_t *out = sink_buffer(r.out);
        size_t made = n == 0 ? convert_finish(c, out) : convert(c, r.buf_in, static_cast<size_t>(n), out);
        t.in += n;
        t.out += static_cast<int64_t>(made);
        bool written = !writes || (n == 0 ? sink_write_last(r.out, made) : sink_write(r.out, made));
        // Nothing more can reach a reader that has gone.
        if (!written && r.out.error == EPIPE) return write_failure(r, EPIPE);
        if (n == 0) return true;
        ended = !r.encode && r.in.regular && kavro_decode_ended(&c.dec) != 0;
        if (!written && goal == pass_goal::write_or_stop) {
            t.stopped = true;
            return true;
        }
    }
    // The read failed. A write handed over before it may have failed
    // first, and then that is what the run reports.
    int read_error = errno;
    if (writes && !sink_wait(r.out)) {
        if (r.out.error == EPIPE) return write_failure(r, EPIPE);
        if (goal == pass_goal::write_or_stop) {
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

// Writes the result, once the sizes that come first are out.
bool write_result(run_state &r, const char *output_name, int64_t in_size, int64_t announced) {
    sink_open(r.out, output_name, r.io.output_fd);
    totals t;
    // Encoding an input of known size needs no more reading to give the sizes.
    if (!convert_pass(r, r.encode && in_size >= 0 ? pass_goal::write_or_stop : pass_goal::write, t)) return false;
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
    // The old contents of the input may run on past the result.
    if (r.plan.truncate_output && !sink_cut(r.out)) return r.fail_to("cut to the result's length", r.output_label);
    if (sink_close(r.out)) return true;
    return r.plan.sink == sink_kind::replacement ? replace_failure(r, output_name) : write_failure(r, errno);
}

// The output over its held input has failed: the original goes back, or
// is kept where it can be, and the reason says which.
void put_back_original(run_state &r, const char *output_name) {
    sink_stop(r.out);               // no write may come after those that put it back
    if (r.out.open_failed) return;  // an open that fails truncates nothing
    original o{r.before, r.in.held, r.in.start};
    char kept[PATH_MAX];
    int error = 0;
    const char *beside = r.plan.sink == sink_kind::file ? output_name : nullptr;
    restored how = restore_original(r.out.fd, output_name, beside, o, kept, error, r.buf_in, r.io.chunk);
    if (how == restored::put_back) return r.amend("; the original is put back");
    const char *why = std::strerror(error);
    if (how == restored::kept) return r.amend("; the original could not be put back (%s) and is kept in %s", why, kept);
    r.amend("; the original could not be put back (%s) nor kept elsewhere", why);
}

bool execute(run_state &r, const char *output_name) {
    int64_t skip = 0;
    int64_t held = r.plan.hold_input ? source_hold_all(r.in, r.buf_in, r.io.chunk) : 0;
    r.introduce();
    if (held < 0) return read_failure(r, held);
    if (r.plan.header != header_search::none &&
        (skip = drop_header(r.in, r.buf_in, std::min(r.io.chunk, header_look))) < 0)
        return read_failure(r, skip);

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
            if (!convert_pass(r, pass_goal::count, counted)) return false;
            announced = counted.out;
            if (!source_rewind(r.in, skip)) return r.fail_to("read", r.input_label);
        }
        r.size_line("output size", announced);
        if (r.plan.sink == sink_kind::standard_output) r.line("- output file: stdout\n");
    }
    if (!r.plan.overwrites_input) return write_result(r, output_name, in_size, announced);

    original o{r.before, r.in.held, r.in.start};
    if (r.in.start > 0 && !hold_before(r.in.fd, o, r.buf_in, r.io.chunk)) return r.fail_to("read", r.input_label);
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
    run_state r(io, encode);
    bool from_stdin = std::strcmp(input_name, "-") == 0;
    if (!from_stdin) r.input_label = r.input_line = input_name;
    // Lines that go into the input file wait until it is held.
    const bool report_is_input = report_into_input(input_name, io.input_fd, fileno(io.report));
    if (!report_is_input) r.introduce();
    bool opened = from_stdin ? source_from_fd(io.input_fd, r.in) : source_open(input_name, r.in);
    if (!opened) {
        r.introduce();
        // A closed standard input is named; a path that cannot be opened says only why.
        if (from_stdin)
            r.fail_to("read", r.input_label);
        else
            r.fail_errno();
        return r.outcome;
    }

    r.plan =
        make_plan(gather_facts(encode, r.in, output_name, io.output_fd, fileno(io.report), report_is_input, r.out));
    r.out.keep_contents = r.plan.overwrites_input;
    r.out.behind_from = io.behind_from;
    r.out.write = io.write;
    if (r.plan.sink == sink_kind::file || r.plan.sink == sink_kind::replacement) r.output_label = output_name;

    r.buf_in = static_cast<uint8_t *>(buffer_alloc(io.chunk));
    if (r.buf_in == nullptr || !sink_reserve(r.out, r.plan.sink, output_room(io.chunk, r.piece))) {
        r.introduce();
        r.fail(std::strerror(ENOMEM));
        return r.outcome;
    }

    if (execute(r, output_name)) std::fputs("- done\n", io.report);
    return r.outcome;
}
