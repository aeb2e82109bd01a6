// SPDX-License-Identifier: MIT
// The process's fatal exit: the message on standard error, then status 2.
#pragma once

// The exit status of every fatal error, apart from the bad-mode status 1.
constexpr int fatal_status = 2;

// Reports errno as "\nError: cannot <what>: <reason>\n" on standard error
// and ends the program with fatal_status.
[[noreturn]] void exit_fatal_errno(const char *what);
