// What a run must do, decided before it reads anything, from what it knows
// of the input and of where the result and the progress lines go.
#pragma once

// What the run knows before it reads.
struct run_facts {
    bool encode;
    bool input_sized;      // a regular file, whose size is known before reading
    bool output_named;     // a path; otherwise standard output or the dump
    bool dump;             // no output named: the hex dump on standard output
    bool streams_meet;     // standard output and the progress lines share one file, pipe or terminal
    bool output_is_input;  // the named output, or standard output, is the input file
    bool can_replace;      // a named output that is the input can be replaced by a new file
};

enum class sink_kind {
    file,             // the named output, created or truncated
    replacement,      // a new file renamed over the named output at the end
    standard_output,  // the bytes themselves
    dump,             // the hex dump
};

// How the "begin-" line is found when decoding.
enum class header_search {
    none,        // encoding: no line is dropped
    reread,      // the input can go back to its start (a regular file, or held)
    look_ahead,  // a stream: what is read is held until the line ends, then given again
};

struct run_plan {
    bool sizes_first;       // every size line comes before the first data byte
    bool hold_input;        // the whole input is held before anything is written
    bool count_pass;        // decoded once to count the result, then again to write it
    header_search header;   //
    sink_kind sink;         //
    bool truncate_output;   // the output's file is cut to what was written
    bool overwrites_input;  // the output is written over the held input, in place
};

run_plan make_plan(const run_facts &f);
