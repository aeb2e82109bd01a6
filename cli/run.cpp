#include "run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../codec/base64.h"
#include "dump.h"
#include "header.h"
#include "input.h"
#include "same_file.h"
#include "std_err.h"
#include "write_all.h"

namespace {

// Input taken at a time. Large enough that system calls cost little, small
// enough that the input and output buffers stay in the L2 cache.
constexpr size_t chunk = size_t{256} << 10;

enum class destination { file, standard_output, dump };

// Where converted bytes go. After a failed write the run goes on, so that
// the sizes can still be reported, but nothing more is written.
struct sink {
    destination kind;
    int fd = -1;
    bool failed = false;
    int error = 0;
    dump_stream dump{};
};

void deliver(sink &s, const uint8_t *p, size_t n) {
    if (s.failed || n == 0) return;
    bool ok = s.kind == destination::dump ? dump_feed(s.dump, p, n) : write_all(s.fd, p, n);
    if (!ok) s.failed = true, s.error = errno;
}

struct conversion {
    bool encode;
    base64_encoder enc{};
    base64_decoder dec{};
};

size_t convert(conversion &c, const uint8_t *p, size_t n, uint8_t *out) {
    if (c.encode) return base64_encode_chunk(&c.enc, p, n, reinterpret_cast<char *>(out));
    return base64_decode_chunk(&c.dec, p, n, out);
}

size_t convert_finish(conversion &c, uint8_t *out) {
    return c.encode ? base64_encode_finish(&c.enc, reinterpret_cast<char *>(out)) : base64_decode_finish(&c.dec, out);
}

struct buffers {
    uint8_t *in;
    uint8_t *out;
};

// Every failure to read the input is fatal: -2 is a regular file that
// shrank, -1 any other failure, with errno set.
int64_t checked_read(int64_t r) {
    if (r == -2) std_err_text("input file shrank or could not be read");
    if (r < 0) std_err();
    return r;
}

size_t read_chunk(input &in, uint8_t *buf) {
    return static_cast<size_t>(checked_read(incremental_fread(in, buf, chunk)));
}

void hold(input &in, const uint8_t *taken, size_t n, uint8_t *scratch) {
    checked_read(input_hold(in, taken, n, scratch, chunk));
}

struct totals {
    int64_t in = 0, out = 0;
};

// Converts `first` bytes already read at buf.in + offset and then the rest of
// the input, into s (or nowhere, to count).
totals pass(input &in, buffers buf, size_t offset, size_t first, bool encode, sink *s) {
    conversion c{encode};
    totals t;
    const uint8_t *p = buf.in + offset;
    size_t n = first;
    for (;;) {
        size_t made = convert(c, p, n, buf.out);
        t.in += static_cast<int64_t>(n);
        t.out += static_cast<int64_t>(made);
        if (s != nullptr) deliver(*s, buf.out, made);
        n = read_chunk(in, buf.in);
        p = buf.in;
        if (n == 0) break;
    }
    size_t made = convert_finish(c, buf.out);
    t.out += static_cast<int64_t>(made);
    if (s != nullptr) {
        deliver(*s, buf.out, made);
        if (s->kind == destination::dump && !s->failed && !dump_finish(s->dump)) s->failed = true, s->error = errno;
    }
    return t;
}

// Applies the "begin-" rule to the first chunk, `got` bytes at buf.in, and
// returns the length of the line to drop. When the line runs past the first
// chunk, the rest is searched and the input is moved back to the first byte
// to decode, with *got set to 0.
int64_t header_length(input &in, buffers buf, size_t *got) {
    if (!begins_header(buf.in, *got)) return 0;
    const uint8_t *end = find_line_end(buf.in, *got);
    if (end != nullptr) return *end == '\n' ? end - buf.in + 1 : 0;
    if (*got < chunk) return 0;  // the whole input, with neither
    // A stream must be held to be read again.
    if (in.size < 0) {
        hold(in, buf.in, *got, buf.out);
        *got = read_chunk(in, buf.in);
    }
    int64_t skip = 0, offset = 0;
    for (size_t n = *got; n > 0; n = read_chunk(in, buf.in)) {
        end = find_line_end(buf.in, n);
        if (end != nullptr) {
            if (*end == '\n') skip = offset + (end - buf.in) + 1;
            break;
        }
        offset += static_cast<int64_t>(n);
    }
    if (!input_rewind(in, skip)) std_err();
    *got = 0;
    return skip;
}

void print_size(const char *what, int64_t n) { std::fprintf(stderr, "- %s %" PRId64 "\n", what, n); }

}  // namespace

void convert_run(bool encode, const char *input_name, const char *output_name) {
    input in;
    bool from_stdin = std::strcmp(input_name, "-") == 0;
    std::fprintf(stderr, "- input file: %s\n", from_stdin ? "stdin" : input_name);
    if (!(from_stdin ? open_stdin(in) : fdload(input_name, in))) std_err();

    constexpr size_t out_room = (std::max(base64_decode_room(chunk), base64_encode_room(chunk)) + 63) & ~size_t{63};
    buffers buf{static_cast<uint8_t *>(std::aligned_alloc(64, chunk)),
                static_cast<uint8_t *>(std::aligned_alloc(64, out_room))};
    if (buf.in == nullptr || buf.out == nullptr) {
        errno = ENOMEM;
        std_err();
    }

    sink out{output_name == nullptr               ? destination::dump
             : std::strcmp(output_name, "-") == 0 ? destination::standard_output
                                                  : destination::file};
    bool to_stdout = out.kind != destination::file;
    // Where the data and the progress lines meet in one file, pipe or
    // terminal, every line that describes the data must come before it.
    bool sizes_first = to_stdout && same_file(STDOUT_FILENO, STDERR_FILENO) && !is_dev_null(STDOUT_FILENO);
    // An output that is the input would be truncated before it is read.
    bool over_input = in.regular && (to_stdout ? same_file(STDOUT_FILENO, in.fd) : path_is_file(output_name, in.fd));
    if (over_input || (sizes_first && in.size < 0)) hold(in, nullptr, 0, buf.out);

    size_t got = read_chunk(in, buf.in);
    int64_t skip = encode ? 0 : header_length(in, buf, &got);
    size_t offset = got > 0 ? static_cast<size_t>(skip) : 0;
    got -= offset;

    int64_t in_size = in.size >= 0 ? in.size - skip : -1;
    if (in_size >= 0) print_size("input size ", in_size);
    if (sizes_first) {
        int64_t out_size;
        if (encode) {
            out_size = (in_size + 2) / 3 * 4;
        } else {
            out_size = pass(in, buf, offset, got, encode, nullptr).out;
            if (!input_rewind(in, skip)) std_err();
            got = offset = 0;
        }
        print_size("output size", out_size);
        if (out.kind == destination::standard_output) std::fputs("- output file: stdout\n", stderr);
    }

    if (out.kind == destination::file) {
        out.fd = open(output_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out.fd < 0) out.failed = true, out.error = errno;
    } else {
        out.fd = STDOUT_FILENO;
        out.dump.fd = STDOUT_FILENO;
#ifdef KAVRO_HAVE_F_SETPIPE_SZ
        // A pipe that holds a whole output chunk wakes its reader less often.
        (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
#endif
    }
    totals t = pass(in, buf, offset, got, encode, &out);

    if (in_size < 0) print_size("input size ", t.in);
    if (!sizes_first) {
        print_size("output size", t.out);
        if (out.kind != destination::dump)
            std::fprintf(stderr, "- output file: %s\n", to_stdout ? "stdout" : output_name);
    }
    if (out.failed) {
        errno = out.error;
        std_err();
    }
    if (out.kind == destination::file && close(out.fd) != 0) std_err();
    input_close(in);
    std::free(buf.in);
    std::free(buf.out);
    std::fputs("- done\n", stderr);
}
