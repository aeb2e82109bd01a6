// SPDX-License-Identifier: MIT
// Runs the built kavro as a real process and captures what it does.
#pragma once

#include <string>
#include <vector>

struct run_options {
    std::string stdin_path = "/dev/null";  // empty: standard input closed
    std::string stdout_path;               // empty: captured; "-closed": closed
    bool close_stderr = false;
    long address_limit = 0;   // RLIMIT_AS in bytes, 0 for none
    bool empty_argv = false;  // start with no argument vector at all
    // Standard input a new pseudo-terminal in canonical mode, without echo,
    // given these bytes as typed keys ("\x04" is Ctrl-D, the end of input).
    // The run is killed if it has not ended after a while.
    bool on_terminal = false;
    std::string typed;
};

struct run_result {
    int status = -1;  // exit status, or 128 + signal
    bool timed_out = false;
    std::string out, err;
};

// Runs the binary with args (argv[0] is the binary's path).
run_result run_kavro(const std::vector<std::string> &args, const run_options &opt = {});

// Runs a command through bash -c, capturing stdout and stderr.
run_result run_shell(const std::string &command);

// The program the tests start: the built kavro, or with KAVRO_VALGRIND set
// in the environment, a script that runs it under valgrind memcheck, or in a
// cross build, a script that runs it under the emulator.
std::string kavro_path();
std::string kavro_binary();
bool under_valgrind();
// Whether the tests run a cross-built kavro under an emulator (qemu-user).
bool under_emulator();
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);

// A fresh directory for one test, removed with its contents at exit.
std::string temp_dir();
