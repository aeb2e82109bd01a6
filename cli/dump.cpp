/*
 * Turns bytes arriving in pieces into listing lines and writes them in batches. dump_feed
 * completes a line held over in the stream, formats whole lines straight from the caller's data
 * and holds back the rest; dump_finish formats that rest and writes what is gathered. Streams
 * share one output buffer, so one must be finished before another is fed.
 */
#include "dump.h"

#include <array>
#include <cstring>

#include "dump_lines.h"
#include "write_all.h"

namespace {

constexpr size_t line_bytes = dump_line_bytes;
constexpr size_t char_column = dump_char_column;
constexpr size_t line_length = dump_line_length;

constexpr char hex_digits[] = "0123456789abcdef";

consteval std::array<char, 256> make_shown() {
    std::array<char, 256> t{};
    for (int b = 0; b < 256; b++) t[b] = b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
    return t;
}
constexpr auto shown = make_shown();

// Whole lines are gathered here and handed to write together; it is the
// listing's only state between calls.
constexpr size_t lines_per_write = 4096;
char dump_lines[lines_per_write * line_length];
size_t dump_fill = 0;

// Formats one line of k bytes (1 to 16) at out and returns its length; a
// short line keeps the hex columns at their full width.
size_t format_line(const uint8_t *p, size_t k, char *out) {
    for (size_t j = 0; j < k; j++) {
        out[3 * j] = hex_digits[p[j] >> 4];
        out[3 * j + 1] = hex_digits[p[j] & 15];
        out[3 * j + 2] = ' ';
    }
    // With k = 3 the hex ends at column 9 and 41 spaces lead up to column 50; a full line gets
    // just the 2 separating spaces.
    std::memset(out + 3 * k, ' ', char_column - 3 * k);
    for (size_t j = 0; j < k; j++) out[char_column + j] = shown[p[j]];
    out[char_column + k] = '\n';
    return char_column + k + 1;
}

}  // namespace

// The portable version: a table lookup per byte.
void format_lines_baseline(const uint8_t *p, size_t lines, char *out) {
    for (size_t line = 0; line < lines; line++, p += line_bytes, out += line_length) format_line(p, line_bytes, out);
}

namespace {

format_lines_fn choose_format() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("ssse3")) return format_lines_ssse3;
#endif
    return format_lines_baseline;
}

const format_lines_fn format_lines = choose_format();

bool flush(int fd) {
    bool ok = write_all(fd, dump_lines, dump_fill);
    // Emptied even when the write fails: those lines are dropped, not kept for another try.
    dump_fill = 0;
    return ok;
}

}  // namespace

bool dump_feed(dump_stream &d, const uint8_t *data, size_t n) {
    if (d.held > 0) {
        size_t take = line_bytes - d.held < n ? line_bytes - d.held : n;
        std::memcpy(d.partial + d.held, data, take);
        d.held += take;
        data += take;
        n -= take;
        // Returning here protects the held bytes, which the copy at the end would overwrite.
        if (d.held < line_bytes) return true;
        // Feeding adds whole lines only, so a buffer that is not exactly full has room for at
        // least one more.
        if (dump_fill == sizeof dump_lines && !flush(d.fd)) return false;
        format_lines(d.partial, 1, dump_lines + dump_fill);
        dump_fill += line_length;
        d.held = 0;
    }
    while (n >= line_bytes) {
        if (dump_fill == sizeof dump_lines && !flush(d.fd)) return false;
        size_t room = (sizeof dump_lines - dump_fill) / line_length, lines = n / line_bytes;
        if (lines > room) lines = room;
        format_lines(data, lines, dump_lines + dump_fill);
        data += lines * line_bytes;
        dump_fill += lines * line_length;
        n -= lines * line_bytes;
    }
    std::memcpy(d.partial, data, n);
    d.held = n;
    return true;
}

bool dump_finish(dump_stream &d) {
    if (d.held > 0) {
        if (sizeof dump_lines - dump_fill < line_length && !flush(d.fd)) return false;
        // A short line leaves dump_fill off a line boundary, which dump_feed's test for a full
        // buffer relies on; the flush below resets it.
        dump_fill += format_line(d.partial, d.held, dump_lines + dump_fill);
        d.held = 0;
    }
    return flush(d.fd);
}

bool show_dump(const uint8_t *data, int64_t len, int fd) {
    dump_stream d{fd, {}, 0};
    return dump_feed(d, data, static_cast<size_t>(len > 0 ? len : 0)) && dump_finish(d);
}
