#pragma once

// The exit status of every fatal error, apart from the bad-mode status 1.
constexpr int exit_fatal = 2;

// Reports errno as "\nError: cannot <what>: <reason>\n" on standard error
// and ends the program with exit_fatal.
[[noreturn]] void std_err_about(const char *what);
// The same with a reason of our own, for failures that have no errno.
[[noreturn]] void std_err_text(const char *reason);
