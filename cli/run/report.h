// SPDX-License-Identifier: MIT
// The report: the banner, the progress lines and the run's messages, on
// their descriptor (standard error).
#pragma once

#include <cstdint>

struct report {
    int fd = -1;
    // The first failed write (other than to a reader that has gone), for a
    // report that goes into the file being converted, where it counts as
    // part of the output.
    int error = 0;
};

// Writes the text whole. A failure is only recorded: lines that cannot be
// written must not stop a conversion.
void report_text(report &r, const char *text);
// "- input file: NAME", "- output file: NAME".
void report_file(report &r, const char *which, const char *name);
// "- input size  N" ("input size " as `what`), "- output size N".
void report_size(report &r, const char *what, int64_t n);
// "\nError: REASON".
void report_error(report &r, const char *reason);
