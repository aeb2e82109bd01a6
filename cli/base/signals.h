// SPDX-License-Identifier: MIT
// Signals: the ones that end a run, noted while a file is made whole, and
// held once a run is finished.
#pragma once

#ifndef _WIN32
#include <csignal>

// The signals whose default action ends the process, and that a handler
// may take in its place:
// - HUP, INT, QUIT and TERM: the user, a terminal that goes or a process
//   manager ends the run;
// - PIPE: the reader of standard output or standard error has gone;
// - ALRM, VTALRM and PROF: a timer that the caller set runs out;
// - USR1 and USR2: another program's own request;
// - XCPU: the CPU-time limit is reached;
// - IO, PWR and STKFLT, where the system has them: seldom sent, but they
//   end a process all the same;
// - and every real-time signal, which ends a process that takes none.
// SIGXFSZ is not among them: a write past the file size limit is better
// failed, and told, than ended (signals_fail_past_limit). Signals that report a fault of the process
// itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) cannot
// be put off.
inline constexpr int named_ending_signals[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Calls f with each ending signal.
template <typename F>
void for_each_ending_signal(F f) {
    for (int sig : named_ending_signals) f(sig);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) f(sig);
#endif
}
#endif

// From here on, until the process ends, a write past the file size limit
// fails with EFBIG rather than ending the process, so that the run can
// say what failed (unless the caller handles SIGXFSZ itself).
void signals_fail_past_limit();
// From here on, until the process ends, each ending signal that the
// caller left to its default action is noted instead of acted on: for a
// file overwritten in place, which must be made whole again before the
// run may end.
void signals_note();
// The first signal noted, or 0.
int signals_noted();
// From here on, until the process ends, every ending signal waits, and
// is dropped when the process ends: for a run whose result is complete,
// so that no signal can turn it into a failure.
void signals_hold();
// Ends signals_hold, for a last step that failed after all: the signals
// that waited are acted on now.
void signals_release();
// Ends the process as `sig` would have by its default action.
[[noreturn]] void signals_end_by(int sig);
// Undoes signals_note and signals_hold and forgets what was noted, for a
// process that goes on to other runs (a test); the tool never does.
void signals_restore();
