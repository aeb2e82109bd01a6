// SPDX-License-Identifier: MIT
// The fuzzer of the tool's run.
//
// The tool's run itself, in this process, against the whole-input models:
// the first two bytes pick the chunk size, where the input and the result
// go, and whether the writing thread takes every output behind a late
// writer; the rest is the input. It drives the "begin-" rule, escapes and end
// marks across chunks, sizes first, held streams, output over the input, and
// the hand-over of buffers to the writing thread.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/base/signals.h"
#include "cli/base/write_all.h"
#include "cli/run/run.h"
#include "tests/model.h"

namespace {

// With the writing thread, a run takes its input in at most about this many
// pieces: every hand-over can wake a thread, which costs far more than the
// piece's conversion, and a few dozen pieces cycle the buffers several times.
constexpr size_t behind_pieces = 32;

enum class to { standard_output, dump, both_meet, dump_meets, named, over_input };

int memory_file(const std::string &data) {
    int fd = memfd_create("kavro-fuzz", MFD_CLOEXEC);
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::abort();
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string contents(int fd) {
    std::string s;
    char buf[65536];
    ssize_t n;
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

// Completes each write late: the writing thread gives way a few times
// first, so that the run gets ahead of it, hands over the next pieces while
// one is being written, waits for free buffers, and has its last progress
// lines wait for the last write.
bool late_write(int fd, const void *data, size_t n) {
    for (int i = 0; i < 4; i++) sched_yield();
    return write_all(fd, data, n);
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

[[noreturn]] void differs(const char *what) {
    std::fprintf(stderr, "the run differs from the model: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    unsigned pick = data[0];
    std::string input(reinterpret_cast<const char *>(data + 2), size - 2);
    bool encode = (pick & 1) != 0;
    auto target = static_cast<to>(data[1] % 6);
    bool stream = (pick & 2) != 0 && target != to::over_input;
    // Chunks of 1 to 8 bytes, or of the tool's own size.
    size_t chunk = (pick & 0x20) != 0 ? run_chunk : 1 + (pick >> 2 & 7);
    // Every output through the writing thread (the fuzzer's inputs are too
    // short to start it otherwise), behind a late writer, in pieces of at
    // least a behind_pieces-th of the input: short inputs still come a few
    // bytes at a time.
    bool behind = (pick & 0x40) != 0;
    if (behind) chunk = std::max(chunk, (input.size() + behind_pieces - 1) / behind_pieces);

    int in_fd = memory_file(input);
    int report_fd = memory_file("");
    int out_fd = target == to::both_meet || target == to::dump_meets ? report_fd
                 : target == to::over_input                          ? open(fd_path(in_fd).c_str(), O_RDWR)
                                                                     : memory_file("");
    run_io io;
    io.chunk = chunk;
    if (behind) {
        io.behind_from = 1;
        io.write = late_write;
    }
    io.output_fd = out_fd;
    io.report_fd = report_fd;
    std::string named_out = fd_path(out_fd);
    const char *output_name = target == to::named                              ? named_out.c_str()
                              : target == to::dump || target == to::dump_meets ? nullptr
                                                                               : "-";
    std::string in_path = fd_path(in_fd);
    int pipe_fds[2] = {-1, -1};
    if (stream) {
        // The whole input waits in the pipe before the run starts.
        if (pipe2(pipe_fds, O_CLOEXEC) != 0 || fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20) < 0 ||
            static_cast<size_t>(fcntl(pipe_fds[1], F_GETPIPE_SZ)) < input.size())
            stream = false;
        else if (write(pipe_fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            std::abort();
        close(pipe_fds[1]);
        io.input_fd = pipe_fds[0];
    }
    run_outcome outcome = convert_run(encode, stream ? "-" : in_path.c_str(), output_name, io);
    // The next run starts with the signals as the process had them.
    signals_restore();
    if (!outcome.ok) differs(outcome.reason);

    size_t skip = encode ? 0 : model_header(input);
    std::string result = encode ? model_encode(input) : model_decode(input.substr(skip));
    bool dump = output_name == nullptr;
    std::string lines = "- input file: " + (stream ? std::string("stdin") : in_path) + "\n- input size  " +
                        std::to_string(input.size() - skip) + "\n- output size " + std::to_string(result.size()) + "\n";
    if (!dump) lines += "- output file: " + std::string(target == to::named ? named_out : "stdout") + "\n";
    std::string shown = dump ? model_dump(result) : result;
    std::string report = contents(report_fd);
    if (target == to::both_meet || target == to::dump_meets) {
        if (report != lines + shown + "- done\n") differs("the lines and the data where they meet");
    } else {
        if (report != lines + "- done\n") differs("the progress lines");
        if (contents(target == to::over_input ? in_fd : out_fd) != shown) differs("the output");
    }
    if (out_fd != report_fd) close(out_fd);
    close(report_fd);
    close(in_fd);
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    return 0;
}
