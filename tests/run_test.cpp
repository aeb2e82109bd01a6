// SPDX-License-Identifier: MIT
// The tests of the run and its plan, in this process.
//
// The run itself, in this process: every kind of plan (input from a file or
// a stream; the result to a file, over its input, to standard output apart
// from or on the same file as the progress lines, or as the hex dump;
// encoding or decoding; with and without a "begin-" line, one longer than a
// chunk among them), each at chunk sizes of 1, 7 and 128 KiB, against the
// bytes and lines of a whole-input model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/base/signals.h"
#include "cli/base/system.h"
#include "cli/plan/plan.h"
#include "cli/run/run.h"
#include "model.h"
#include "process.h"

namespace {

enum class way { encode, decode };
enum class from { file, stream };
enum class to { file, in_place, stdout_apart, stdout_meets, stdout_over_input, dump_apart, dump_meets };

const char *to_name(to t) {
    const char *names[] = {"file",       "in place",  "stdout apart", "stdout meets", "stdout over input",
                           "dump apart", "dump meets"};
    return names[static_cast<int>(t)];
}

struct expected {
    std::string report_before;  // lines before the data where the streams meet
    std::string report;         // every line
    std::string payload;        // the bytes of the output
};

struct ran {
    run_outcome outcome;
    std::string report, output;
};

std::string fresh(const std::string &name) {
    static int counter = 0;
    return temp_dir() + "/" + name + std::to_string(counter++);
}

int open_fresh(const std::string &path) { return open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644); }

// Feeds text to a pipe from a thread of its own, so that it can be larger
// than the pipe holds; with a pause, `piece` bytes at a time, each after
// that pause.
struct feeder {
    int read_end = -1;
    std::thread thread;
    explicit feeder(const std::string &text, std::chrono::milliseconds pause = {}, size_t piece = 0) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        read_end = fds[0];
        thread = std::thread([text, pause, piece, w = fds[1]] {
            size_t done = 0;
            while (done < text.size()) {
                size_t want = text.size() - done;
                if (pause.count() > 0) {
                    std::this_thread::sleep_for(pause);
                    want = std::min(want, piece);
                }
                ssize_t n = write(w, text.data() + done, want);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            close(w);
        });
    }
    ~feeder() {
        close(read_end);
        thread.join();
    }
};

// A writer that completes each write a millisecond late, so that the run
// gets as far ahead of it as the buffers let it.
bool late_write(int fd, const void *data, size_t n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return write_all(fd, data, n);
}

// Who writes the output: the run as it is, or every piece through the
// writing thread, behind late_write (the writer lags) or ahead of a stream
// that comes a piece a millisecond (the run lags, and the writer waits for
// every piece).
enum class writer { as_built, lagging, waiting };

ran run_case(way w, const std::string &input, from f, to t, size_t chunk, writer wr = writer::as_built) {
    bool encode = w == way::encode;
    std::string in_path = fresh("input");
    write_file(in_path, input);
    std::string report_path = fresh("report"), out_path = fresh("output");
    int report_fd = open_fresh(report_path);
    run_io io;
    io.chunk = chunk;
    if (wr != writer::as_built) io.behind_from = 1;
    if (wr == writer::lagging) io.write = late_write;
    bool meets = t == to::stdout_meets || t == to::dump_meets;
    io.output_fd = meets                        ? report_fd
                   : t == to::stdout_over_input ? open(in_path.c_str(), O_RDWR)
                                                : open_fresh(out_path);
    io.report_fd = report_fd;

    const char *output_name = nullptr;
    if (t == to::file) output_name = out_path.c_str();
    if (t == to::in_place) output_name = in_path.c_str();
    if (t == to::stdout_apart || t == to::stdout_meets || t == to::stdout_over_input) output_name = "-";

    ran r;
    if (f == from::stream) {
        feeder feed(input, std::chrono::milliseconds(wr == writer::waiting ? 1 : 0), chunk);
        io.input_fd = feed.read_end;
        r.outcome = convert_run(encode, "-", output_name, io);
    } else {
        r.outcome = convert_run(encode, in_path.c_str(), output_name, io);
    }
    // The next run starts with the signals as the process had them.
    signals_restore();
    r.report = read_file(report_path);
    if (meets) {
        r.output = r.report;
    } else {
        close(io.output_fd);
        r.output = read_file(t == to::in_place || t == to::stdout_over_input ? in_path : out_path);
    }
    close(report_fd);
    return r;
}

expected model_run(way w, const std::string &input, from f, to t, const std::string &in_name) {
    bool encode = w == way::encode;
    size_t skip = encode ? 0 : model_header(input);
    std::string result = encode ? model_encode(input) : model_decode(input.substr(skip));
    bool dump = t == to::dump_apart || t == to::dump_meets;
    expected e;
    e.payload = dump ? model_dump(result) : result;
    std::string lines = "- input file: " + (f == from::stream ? std::string("stdin") : in_name) + "\n" +
                        "- input size  " + std::to_string(input.size() - skip) + "\n" + "- output size " +
                        std::to_string(result.size()) + "\n";
    if (!dump)
        lines += "- output file: " +
                 std::string(t == to::file       ? "(named)"
                             : t == to::in_place ? in_name
                                                 : "stdout") +
                 "\n";
    e.report_before = lines;
    e.report = lines + "- done\n";
    return e;
}

std::string sample_bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 2654435761u + seed) >> 11);
    return s;
}

// Mail-like text: CRLF lines of 76, an escape, junk and an end mark with
// text after it.
std::string sample_text(const std::string &bytes) {
    std::string flat = model_encode(bytes), text;
    for (size_t i = 0; i < flat.size(); i += 76) {
        text += flat.substr(i, 76) + "\r\n";
        if (i == size_t{76} * 3) text += " %2B\t\x80*";
    }
    return text + "=SGVsbG8=";
}

TEST(RunInMemory, EveryPlanAtEveryChunkSize) {
    signal(SIGPIPE, SIG_IGN);
    const std::string bytes = sample_bytes(1500, 1);
    const std::string body = sample_text(sample_bytes(1200, 2));
    for (size_t chunk : {size_t{1}, size_t{7}, run_chunk}) {
        std::string long_line(chunk + chunk / 2 + 10, 'x');
        std::string long_header = "BEGIN-";
        long_header += long_line;
        long_header += '\n';
        long_header += body;
        struct input_case {
            way w;
            std::string text;
        };
        std::vector<input_case> inputs = {
            {way::encode, bytes},
            {way::encode, "begin-x\n" + bytes},  // encoding keeps it
            {way::encode, ""},
            {way::decode, body},
            {way::decode, "begin-base64 644 x\n" + body},
            {way::decode, long_header},
            {way::decode, "begin-" + long_line},                       // no line end: decoded as data
            {way::decode, "begin-" + std::string("x\0\n", 3) + body},  // a NUL before the line end
            {way::decode, "begi"},
            {way::decode, ""},
        };
        // Many pieces, written while the next are made.
        if (chunk == run_chunk) {
            inputs.push_back({way::encode, sample_bytes(700000, 3)});
            inputs.push_back({way::decode, sample_text(sample_bytes(600000, 4))});
        }
        for (const auto &in : inputs) {
            for (from f : {from::file, from::stream}) {
                for (to t : {to::file, to::in_place, to::stdout_apart, to::stdout_meets, to::stdout_over_input,
                             to::dump_apart, to::dump_meets}) {
                    if (f == from::stream && (t == to::in_place || t == to::stdout_over_input)) continue;
                    std::string what = std::string(in.w == way::encode ? "encode " : "decode ") +
                                       std::to_string(in.text.size()) + " bytes starting \"" + in.text.substr(0, 8) +
                                       "\" from a " + (f == from::file ? "file" : "stream") + " to " + to_name(t) +
                                       ", chunk " + std::to_string(chunk);
                    ran r = run_case(in.w, in.text, f, t, chunk);
                    ASSERT_TRUE(r.outcome.ok) << what << ": " << r.outcome.reason;
                    // The named output's path is fresh each time; compare the rest.
                    std::string report = r.report;
                    size_t named = report.find("- output file: /");
                    if (t == to::file && named != std::string::npos)
                        report.replace(named + 15, report.find('\n', named) - named - 15, "(named)");
                    std::string in_name = report.substr(14, report.find('\n') - 14);
                    expected e = model_run(in.w, in.text, f, t, in_name);
                    if (t == to::stdout_meets || t == to::dump_meets) {
                        EXPECT_TRUE(r.output == e.report_before + e.payload + "- done\n") << what;
                    } else {
                        EXPECT_EQ(report, e.report) << what;
                        EXPECT_TRUE(r.output == e.payload)
                            << what << ": " << r.output.size() << " bytes, wanted " << e.payload.size();
                    }
                }
            }
        }
    }
}

// Outputs of any size for the writing thread: sizes at and around
// multiples of the chunk, with pieces that convert to nothing (an encode's
// last one or two bytes, a decode's chunk of spaces).
constexpr size_t lag_chunk = 16;

std::vector<std::pair<way, std::string>> lag_inputs() {
    const size_t take = lag_chunk / 4 * 3;
    const std::string bytes = sample_bytes(8 * take + 2, 5), spaces(lag_chunk, ' ');
    std::vector<std::pair<way, std::string>> inputs;
    // Sixteen pieces: the side that waits finds its spins running out, and
    // the run writes the rest for itself, after the thread's pieces.
    for (size_t pieces : {1, 4, 5, 6, 8, 16})
        for (size_t size : {pieces * take - 1, pieces * take, pieces * take + 1, pieces * take + 2})
            inputs.emplace_back(way::encode, bytes.substr(0, size));
    for (size_t before : {4, 5, 6}) {
        std::string text = model_encode(bytes.substr(0, before * take));
        std::string twice = text;
        twice += spaces;
        twice += spaces;
        twice += text;
        inputs.emplace_back(way::decode, twice);
        inputs.emplace_back(way::decode, text + spaces + text.substr(0, 6));
    }
    return inputs;
}

// Every byte in order through the writing thread, with one side lagging.
void expect_every_byte_in_order(writer wr, const std::vector<from> &froms) {
    for (const auto &[w, input] : lag_inputs()) {
        bool encode = w == way::encode;
        for (from f : froms) {
            for (to t : {to::file, to::in_place, to::stdout_apart, to::stdout_meets}) {
                if (f == from::stream && t == to::in_place) continue;
                std::string what = std::string(encode ? "encode " : "decode ") + std::to_string(input.size()) +
                                   " bytes from a " + (f == from::file ? "file" : "stream") + " to " + to_name(t);
                ran r = run_case(w, input, f, t, lag_chunk, wr);
                ASSERT_TRUE(r.outcome.ok) << what << ": " << r.outcome.reason;
                std::string result = encode ? model_encode(input) : model_decode(input);
                std::string got = t == to::stdout_meets ? r.output.substr(r.output.find("stdout\n") + 7) : r.output;
                if (t == to::stdout_meets) got.resize(got.size() - 7);  // "- done\n"
                EXPECT_EQ(got, result) << what;
            }
        }
    }
}

// The run gets as far ahead as the buffers let it, and waits for each.
TEST(RunInMemory, AWriterThatLagsGetsEveryByteInOrder) {
    expect_every_byte_in_order(writer::lagging, {from::file, from::stream});
}

// The writer waits for every piece, longer than it watches for one, and
// sleeps until the run hands it over.
TEST(RunInMemory, AWriterThatWaitsForTheRunGetsEveryByteInOrder) {
    expect_every_byte_in_order(writer::waiting, {from::stream});
}

// The plan's choices, case by case.
// A CPU quota caps the processors that the writing thread may count on,
// rounded up; "max" and -1 are no quota.
TEST(RunInMemory, ACpuQuotaCountsAsTheProcessorsItAllows) {
    struct {
        const char *quota, *period;
        int processors;
    } cases[] = {{"100000", "100000", 1},     {"50000", "100000", 1}, {"150000", "100000", 2},
                 {"400000\n", "100000\n", 4}, {"max", "100000", 0},   {"-1", "100000", 0},
                 {"", "100000", 0},           {"100000", "0", 0},     {"100000", "", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(quota_processors(c.quota, c.period), c.processors) << c.quota << " " << c.period;
}

TEST(RunPlan, HoldsCountsAndReplacesOnlyWhereItMust) {
    struct plan_case {
        run_facts facts;
        run_plan plan;
    } cases[] = {
        {{.encode = true, .input_sized = true, .output_named = true},
         {.header = header_search::none, .sink = sink_kind::file}},
        {{.output_named = true}, {.header = header_search::look_ahead, .sink = sink_kind::file}},
        {{.input_sized = true, .streams_meet = true},
         {.sizes_first = true,
          .count_pass = true,
          .header = header_search::reread,
          .sink = sink_kind::standard_output}},
        {{.dump = true, .streams_meet = true},
         {.sizes_first = true,
          .hold_input = true,
          .count_pass = true,
          .header = header_search::reread,
          .sink = sink_kind::dump}},
        {{.encode = true, .streams_meet = true},
         {.sizes_first = true, .hold_input = true, .header = header_search::none, .sink = sink_kind::standard_output}},
        {{.input_sized = true, .output_named = true, .output_is_input = true, .can_replace = true},
         {.header = header_search::reread, .sink = sink_kind::replacement}},
        // A directory that takes no new file: hold, then overwrite.
        {{.encode = true, .input_sized = true, .output_named = true, .output_is_input = true},
         {.hold_input = true, .header = header_search::none, .sink = sink_kind::file, .overwrites_input = true}},
        {{.input_sized = true, .output_is_input = true},
         {.hold_input = true,
          .header = header_search::reread,
          .sink = sink_kind::standard_output,
          .overwrites_input = true}},
    };
    for (const auto &c : cases) {
        run_plan p = make_plan(c.facts);
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(p.sizes_first, c.plan.sizes_first);
        EXPECT_EQ(p.hold_input, c.plan.hold_input);
        EXPECT_EQ(p.count_pass, c.plan.count_pass);
        EXPECT_EQ(p.header, c.plan.header);
        EXPECT_EQ(p.sink, c.plan.sink);
        EXPECT_EQ(p.overwrites_input, c.plan.overwrites_input);
    }
}

}  // namespace
