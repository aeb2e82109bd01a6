// The hex dump against a simple model of its format.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/dump.h"
#include "cli/dump_lines.h"
#include "split.h"

namespace {

std::string model_dump(const uint8_t *p, size_t n) {
    std::string out;
    for (size_t line = 0; line < n; line += 16) {
        std::string hex, text;
        for (size_t j = line; j < line + 16 && j < n; j++) {
            char cell[4];
            std::snprintf(cell, sizeof cell, "%02x ", p[j]);
            hex += cell;
            text += p[j] >= 0x20 && p[j] <= 0x7E ? static_cast<char>(p[j]) : '.';
        }
        hex.resize(50, ' ');
        out += hex + text + "\n";
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::FILE *file = std::tmpfile();
    static int fd = file != nullptr ? fileno(file) : -1;
    if (fd < 0 || ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) std::abort();
    std::string expected = model_dump(data, size);
    auto check = [&](const char *what) {
        std::string got(expected.size() + 1, '\0');
        ssize_t n = pread(fd, got.data(), got.size(), 0);
        if (n != static_cast<ssize_t>(expected.size()) || got.compare(0, expected.size(), expected) != 0) {
            std::fprintf(stderr, "%s differs from the model\n", what);
            std::abort();
        }
        if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) std::abort();
    };
    if (!show_dump(data, static_cast<int64_t>(size), fd)) std::abort();
    check("dump");
    // Every line formatter this CPU can run gives the model's full lines.
    size_t lines = size / dump_line_bytes;
    std::vector<char> formatted(lines * dump_line_length);
    std::vector<format_lines_fn> formatters = {format_lines_baseline};
#if defined(__x86_64__)
    if (__builtin_cpu_supports("ssse3")) formatters.push_back(format_lines_ssse3);
#endif
    for (format_lines_fn format : formatters) {
        format(data, lines, formatted.data());
        if (expected.compare(0, formatted.size(), formatted.data(), formatted.size()) != 0) {
            std::fprintf(stderr, "a line formatter differs from the model\n");
            std::abort();
        }
    }
    // The same bytes fed in pieces.
    dump_stream d{fd, {}, 0};
    size_t from = 0;
    std::vector<size_t> cuts = split_points(data, size);
    cuts.push_back(size);
    for (size_t to : cuts) {
        if (!dump_feed(d, data + from, to - from)) std::abort();
        from = to;
    }
    if (!dump_finish(d)) std::abort();
    check("dump in pieces");
    return 0;
}
