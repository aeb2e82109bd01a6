// SPDX-License-Identifier: MIT
// The report's lines, each written whole with one call where it can be.
#include "cli/run/report.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cli/base/write_all.h"

namespace {

void write_text(report &r, const char *text, size_t n) {
    if (!write_all(r.fd, text, n) && errno != EPIPE && r.error == 0) r.error = errno;
}

// A line of a prefix, a name and a line feed; a name too long for the
// buffer is written in its own call.
void line_of(report &r, const char *prefix, const char *name) {
    char line[16 << 10];
    int n = std::snprintf(line, sizeof line, "%s%s\n", prefix, name);
    if (n >= 0 && static_cast<size_t>(n) < sizeof line) return write_text(r, line, static_cast<size_t>(n));
    write_text(r, prefix, std::strlen(prefix));
    write_text(r, name, std::strlen(name));
    write_text(r, "\n", 1);
}

}  // namespace

void report_text(report &r, const char *text) { write_text(r, text, std::strlen(text)); }

void report_file(report &r, const char *which, const char *name) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "- %s file: ", which);
    line_of(r, prefix, name);
}

void report_size(report &r, const char *what, int64_t n) {
    char line[64];
    int length = std::snprintf(line, sizeof line, "- %s %" PRId64 "\n", what, n);
    write_text(r, line, static_cast<size_t>(length));
}

void report_error(report &r, const char *reason) { line_of(r, "\nError: ", reason); }
