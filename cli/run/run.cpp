// SPDX-License-Identifier: MIT
// The run: the loop over the input, piece by piece, and its progress lines.
//
// It takes the input a piece at a time, converts it and hands it to the
// output.
#include "cli/run/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/base/signals.h"
#include "cli/base/system.h"
#include "cli/in_place/put_back.h"
#include "cli/input/header.h"
#include "cli/input/source.h"
#include "cli/output/sink.h"
#include "cli/plan/plan.h"
#include "cli/run/reasons.h"
#include "cli/run/report.h"
#include "kavro/kavro.h"

namespace {

struct conversion {
    bool encode;
    kavro_encoder enc{};
    kavro_decoder dec{};
    kavro_dump dump{};  // where the result is shown as the hex dump
};

size_t convert(conversion &c, const uint8_t *p, size_t n, uint8_t *out) {
    if (c.encode) return kavro_encode_chunk(&c.enc, p, n, reinterpret_cast<char *>(out));
    return kavro_decode_chunk(&c.dec, p, n, out);
}

size_t convert_finish(conversion &c, uint8_t *out) {
    return c.encode ? kavro_encode_finish(&c.enc, reinterpret_cast<char *>(out)) : kavro_decode_finish(&c.dec, out);
}

int64_t encoded_size(int64_t n) { return (n + 2) / 3 * 4; }

// Bytes of the dump formatted at a time: 4096 lines, 274 KiB of text, so
// that the lines stay in cache until they are written.
constexpr size_t dump_batch = size_t{4096} * 16;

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
    char *dump_text = nullptr;  // the dump's lines of up to dump_batch bytes
    // An input overwritten in place that began further into its file: the
    // file's bytes before it, which the output may overwrite too.
    spool before;
    const char *input_label = "standard input";    // for messages
    const char *output_label = "standard output";  //
    const char *input_line = "stdin";              // for the line that names it
    bool introduced = false;                       // the banner and that line are out
    report lines;
    bool report_is_input = false;  // the lines go into the input file itself
    // The original is held whole, so that a failure can put it back.
    bool original_held = false;
    run_outcome outcome;

    run_state(const run_io &io_, bool encode_)
        : io(io_), encode(encode_), piece(encode_ ? std::max(io_.chunk / 4 * 3, size_t{1}) : io_.chunk) {
        lines.fd = io_.report_fd;
    }
    ~run_state() { close_all(); }
    void close_all() {
        sink_abandon(out);
        source_close(in);
        buffer_free(buf_in);
        buf_in = nullptr;
        std::free(dump_text);
        dump_text = nullptr;
        spool_release(before);
    }
    run_state(const run_state &) = delete;
    run_state &operator=(const run_state &) = delete;

    bool stop_by_signal() { return reason_signal(outcome, signals_noted()); }
    // The input is overwritten in place: from before the first byte written
    // into it until it is whole again, signals are only noted.
    bool guarded() const { return plan.overwrites_input; }
    // A signal noted in the guarded stretch stops the run at the next look.
    bool interrupted() const { return guarded() && signals_noted() != 0; }
    bool cannot(const char *verb, const char *what) { return reason_cannot(outcome, verb, what); }
    // The banner and the input's name, once, before any other line.
    void introduce() {
        if (introduced) return;
        introduced = true;
        if (io.banner != nullptr) report_text(lines, io.banner);
        report_file(lines, "input", input_line);
    }
    void size_line(const char *what, int64_t n) { report_size(lines, what, n); }
};

bool read_failure(run_state &r, int64_t code) {
    return reason_read(r.outcome, code, r.input_label, r.in.held.failed_dir);
}

// A failed write of the output (or of its last steps).
bool write_failure(run_state &r, int error) {
    return reason_write(r.outcome, error, r.output_label, r.plan.sink == sink_kind::replacement);
}

// The output's first failure: its open, which says only why, or a write.
bool sink_failure(run_state &r) {
    errno = r.out.error;
    return r.out.open_failed ? reason_is(r.outcome, std::strerror(errno)) : write_failure(r, r.out.error);
}

struct totals {
    int64_t in = 0, out = 0;
    bool stopped = false;  // ended early: the output failed and the sizes need no more reading
};

// The converted bytes out[0, n) go out: as they are, or as the dump's
// lines, which the last piece ends with the short last line.
bool hand_out(run_state &r, conversion &c, const uint8_t *out, size_t n, bool last) {
    if (r.plan.sink != sink_kind::dump) return last ? sink_write_last(r.out, n) : sink_write(r.out, n);
    bool ok = true;
    for (size_t done = 0; ok && done < n; done += dump_batch) {
        size_t piece = std::min(n - done, dump_batch);
        ok = sink_write_text(r.out, r.dump_text, kavro_dump_format(&c.dump, out + done, piece, r.dump_text));
    }
    if (ok && last) ok = sink_write_text(r.out, r.dump_text, kavro_dump_finish(&c.dump, r.dump_text));
    return ok;
}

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
        if (r.interrupted()) return r.stop_by_signal();
        n = ended ? 0 : source_read(r.in, r.buf_in, r.piece);
        if (n < 0) break;
        uint8_t *out = sink_buffer(r.out);
        size_t made = n == 0 ? convert_finish(c, out) : convert(c, r.buf_in, static_cast<size_t>(n), out);
        t.in += n;
        t.out += static_cast<int64_t>(made);
        bool written = !writes || hand_out(r, c, out, made, n == 0);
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
        if (n == read_failed) reason_then_unread(r.outcome, r.input_label, read_error);
        return false;
    }
    errno = read_error;
    return read_failure(r, n);
}

// Writes the result, once the sizes that come first are out.
bool write_result(run_state &r, const char *output_name, int64_t in_size, int64_t announced) {
    if (!r.plan.overwrites_input) sink_open(r.out, output_name, r.io.output_fd);
    totals t;
    // Encoding an input of known size needs no more reading to give the sizes.
    if (!convert_pass(r, r.encode && in_size >= 0 ? pass_goal::write_or_stop : pass_goal::write, t)) return false;
    int64_t out_size = t.stopped ? encoded_size(in_size) : t.out;
    // The last look: a signal that comes once every byte of the result is
    // written does not undo it, and from here no signal may turn the run
    // into a failure, nor interrupt putting the original back. A
    // replacement is complete only once renamed, which holds them then.
    if (r.interrupted()) return r.stop_by_signal();
    if (r.plan.sink != sink_kind::replacement) signals_hold();

    if (in_size < 0) r.size_line("input size ", t.in);
    if (!r.plan.sizes_first) {
        r.size_line("output size", out_size);
        if (r.plan.sink != sink_kind::dump)
            report_file(r.lines, "output", r.plan.sink == sink_kind::standard_output ? "stdout" : output_name);
    }
    if (r.out.failed) return sink_failure(r);
    if (announced >= 0 && announced != out_size) return reason_is(r.outcome, "input file changed while it was read");
    // Lines that go into the file being made are part of it.
    if (r.guarded() && r.report_is_input && r.lines.error != 0) {
        errno = r.lines.error;
        return r.cannot("write", "standard error");
    }
    // The old contents of the input may run on past the result.
    if (r.plan.overwrites_input && !sink_cut(r.out)) return r.cannot("cut to the result's length", r.output_label);
    if (sink_close(r.out)) return true;
    return r.plan.sink == sink_kind::replacement ? reason_not_replaced(r.outcome, output_name)
                                                 : write_failure(r, errno);
}

// The output over its held input has failed: the original goes back, or
// is kept where it can be, and the reason says which.
restored put_back_original(run_state &r, const char *output_name) {
    sink_stop(r.out);  // no write may come after those that put it back
    // An open that fails truncates nothing, and nothing else wrote there.
    if (r.out.open_failed && !r.report_is_input) return restored::put_back;
    original o{r.before, r.in.held, r.in.start};
    char kept[PATH_MAX];
    int error = 0;
    const char *beside = r.plan.sink == sink_kind::file ? output_name : nullptr;
    // Lines written into the file through a descriptor of their own may
    // have gone further than the output; appended ones are cut off anyway.
    int64_t lines_reached = 0;
    if (r.report_is_input && appending(r.lines.fd) == 0) lines_reached = lseek(r.lines.fd, 0, SEEK_CUR);
    restored how = restore_original(r.out.fd, output_name, beside, o, lines_reached, kept, error, r.buf_in, r.io.chunk);
    reason_original(r.outcome, how, error, kept);
    return how;
}

bool execute(run_state &r, const char *output_name) {
    int64_t skip = 0;
    int64_t held = r.plan.hold_input ? source_hold_all(r.in, r.buf_in, r.io.chunk) : 0;
    if (held < 0) {
        // Lines written into an input that is not held would be lost with it.
        if (!(r.guarded() && r.report_is_input)) r.introduce();
        return read_failure(r, held);
    }
    if (r.plan.overwrites_input) {
        // The file's bytes before the input are held too, before any line goes in.
        original o{r.before, r.in.held, r.in.start};
        if (r.in.start > 0 && !hold_before(r.in.fd, o, r.buf_in, r.io.chunk)) {
            if (!r.report_is_input) r.introduce();
            return r.cannot("read", r.input_label);
        }
        r.original_held = true;
        // Opened now, so that whatever goes into the file can be undone through it.
        sink_open(r.out, output_name, r.io.output_fd);
    }
    if (r.interrupted()) return r.stop_by_signal();
    r.introduce();
    // A stream keeps what the look reads, to give it again.
    if (r.plan.header == header_search::look_ahead) source_look_ahead(r.in);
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
        if (!r.plan.count_pass) {
            announced = encoded_size(in_size);
        } else {
            totals counted;
            if (!convert_pass(r, pass_goal::count, counted)) return false;
            announced = counted.out;
            if (!source_rewind(r.in, skip)) return r.cannot("read", r.input_label);
        }
        r.size_line("output size", announced);
        if (r.plan.sink == sink_kind::standard_output) report_file(r.lines, "output", "stdout");
    }
    return write_result(r, output_name, in_size, announced);
}

// After a failed overwrite in place, where the message may go when standard
// error is that file: nowhere once the original is back, as any byte would
// change it; after its end where the original is lost or kept elsewhere,
// so that the message naming where it is is not lost too.
void place_message(run_state &r, restored how) {
    if (!r.guarded() || !r.report_is_input) return;
    if (how == restored::put_back)
        r.outcome.quiet = true;
    else
        (void)lseek(r.lines.fd, 0, SEEK_END);
}

}  // namespace

run_outcome convert_run(bool encode, const char *input_name, const char *output_name, const run_io &io) {
    run_state r(io, encode);
    signals_fail_past_limit();
    bool from_stdin = std::strcmp(input_name, "-") == 0;
    if (!from_stdin) r.input_label = r.input_line = input_name;
    // Lines that go into the input file wait until it is held.
    r.report_is_input = report_into_input(input_name, io.input_fd, io.report_fd);
    bool opened = from_stdin ? source_from_fd(io.input_fd, r.in) : source_open(input_name, r.in);
    if (!opened) {
        r.introduce();
        // A closed standard input is named; a path that cannot be opened says only why.
        if (from_stdin)
            r.cannot("read", r.input_label);
        else
            reason_is(r.outcome, std::strerror(errno));
        return r.outcome;
    }

    run_facts facts = gather_facts(encode, r.in, output_name, io.output_fd, io.report_fd, r.report_is_input);
    r.plan = make_plan(facts);
    begin_output(facts, r.plan, output_name, r.out);
    r.report_is_input = r.report_is_input && r.in.regular;
    // The guard comes before the first line, which may go into the file.
    if (r.guarded()) signals_note();
    if (!r.report_is_input) r.introduce();
    r.out.keep_contents = r.plan.overwrites_input;
    r.out.behind_from = io.behind_from;
    r.out.write = io.write;
    if (r.plan.sink == sink_kind::file || r.plan.sink == sink_kind::replacement) r.output_label = output_name;

    r.buf_in = static_cast<uint8_t *>(buffer_alloc(io.chunk));
    if (r.plan.sink == sink_kind::dump) r.dump_text = static_cast<char *>(std::malloc(kavro_dump_room(dump_batch)));
    if (r.buf_in == nullptr || (r.plan.sink == sink_kind::dump && r.dump_text == nullptr) ||
        !sink_reserve(r.out, r.plan.sink, output_room(io.chunk, r.piece))) {
        r.introduce();
        reason_is(r.outcome, std::strerror(ENOMEM));
        return r.outcome;
    }

    if (!execute(r, output_name)) {
        // A signal noted before the failure came first, and ends the run.
        if (r.guarded() && r.outcome.signal == 0) r.outcome.signal = signals_noted();
        // Nothing went into a file whose original is not held.
        place_message(r, r.original_held ? put_back_original(r, output_name) : restored::put_back);
        return r.outcome;
    }
    // Every descriptor and temporary file is let go before the run says it
    // is done: closing the last descriptor of a large file can take long,
    // and nothing may fail after "- done".
    r.close_all();
    report_text(r.lines, "- done\n");
    return r.outcome;
}
