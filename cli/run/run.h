// SPDX-License-Identifier: MIT
// The run: one whole conversion, from the input to the output.
//
// A chunk at a time, with its progress lines: the plan is made first,
// then carried out.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstddef>

#include "cli/base/write_all.h"
#include "cli/output/write_behind.h"

// Input taken at a time. Large enough that system calls and hand-overs to
// the writing thread cost little (a memory file system takes 128 KiB writes
// at a few percent less per byte than 64 KiB ones), small enough that the
// input buffer and the output buffers that the writing thread takes in turn
// stay in the L2 cache.
constexpr size_t run_chunk = size_t{128} << 10;

// What the run talks to; the tool gives the standard streams.
struct run_io {
    int input_fd = STDIN_FILENO;    // for the input name "-"
    int output_fd = STDOUT_FILENO;  // for the output name "-" and the dump
    int report_fd = STDERR_FILENO;  // the progress lines
    const char *banner = nullptr;   // written before the first of them
    size_t chunk = run_chunk;
    size_t behind_from = write_behind_from;  // the smallest piece that starts the writing thread
    write_fn write = write_all;              // how output bytes reach their descriptor
};

// How a run ended. The reason is kept in place, not allocated, so that it
// can be given even when memory is what ran out.
struct run_outcome {
    bool ok = true;
    int signal = 0;      // the run was stopped by this signal, which is to end the process once reported
    bool quiet = false;  // the reason is not to be written: standard error is the file just put back
    char reason[3 * PATH_MAX] = "";
};

// output_name: a path, "-" for standard output, or null for the hex dump.
// On a fatal error the run stops where it is and says why.
run_outcome convert_run(bool encode, const char *input_name, const char *output_name, const run_io &io = {});
