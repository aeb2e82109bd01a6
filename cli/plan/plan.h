// SPDX-License-Identifier: MIT
// The plan: what a run will do, and the facts it is made from.
//
// What a run must do is decided before it reads anything, from the
// facts it gathers of the input and of where the result and the progress
// lines go.
#pragma once

#include "cli/input/source.h"
#include "cli/output/sink.h"

// What the run knows before it reads.
struct run_facts {
    bool encode = false;
    bool input_sized = false;      // a regular file, whose size is known before reading
    bool output_named = false;     // a path; otherwise standard output or the dump
    bool dump = false;             // no output named: the hex dump on standard output
    bool streams_meet = false;     // standard output and the progress lines share one file, pipe or terminal
    bool output_is_input = false;  // the named output, or standard output, is the input file
    bool can_replace = false;      // a named output that is the input may be replaced by a new file
    bool report_is_input = false;  // the progress lines go into the input file itself
};

// How the "begin-" line is found when decoding.
enum class header_search {
    none,        // encoding: no line is dropped
    reread,      // the input can go back to its start (a regular file, or held)
    look_ahead,  // a stream: what is read is held until the line ends, then given again
};

struct run_plan {
    bool sizes_first = false;                    // every size line comes before the first data byte
    bool hold_input = false;                     // the whole input is held before anything is written
    bool count_pass = false;                     // decoded once to count the result, then again to write it
    header_search header = header_search::none;  //
    sink_kind sink = sink_kind::file;            //
    // The output is written over the held input, in place, and cut to what
    // was written at the end.
    bool overwrites_input = false;
};

// Whether the progress lines go into the input file itself (standard error
// opened on it), asked before the input is opened: nothing may then be
// written to them until the input is held, or they would be read as input
// or overwrite it.
bool report_into_input(const char *input_name, int input_fd, int report_fd);
// The facts of a run from the open input, the output's name (a path, "-"
// or null for the dump), standard output and the progress lines' file,
// and report_into_input's answer.
run_facts gather_facts(bool encode, const source &in, const char *output_name, int output_fd, int report_fd,
                       bool report_is_input);
run_plan make_plan(const run_facts &f);
// Starts the output where the plan needs it before reading: the new file
// that is to replace the input. Where the directory takes none, the plan
// becomes one that overwrites the input in place.
void begin_output(run_facts &f, run_plan &p, const char *output_name, sink &out);
