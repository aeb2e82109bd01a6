// SPDX-License-Identifier: MIT
// Signals on POSIX systems: handlers that note, and a mask that holds.
#include <pthread.h>

#include <cstdlib>

#include "cli/base/signals.h"

namespace {

// The one state a signal handler may reach, so it is global.
volatile sig_atomic_t noted_signal = 0;

extern "C" void note_signal(int sig) {
    if (noted_signal == 0) noted_signal = sig;
}

// What signals_restore puts back.
bool noting = false, holding = false, failing = false;
struct sigaction saved[NSIG], saved_xfsz;
bool changed[NSIG];
sigset_t saved_mask;

}  // namespace

void signals_fail_past_limit() {
    if (failing) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    failing = sigaction(SIGXFSZ, nullptr, &saved_xfsz) == 0 && saved_xfsz.sa_handler == SIG_DFL &&
              sigaction(SIGXFSZ, &ignore, nullptr) == 0;
}

void signals_note() {
    if (noting) return;
    noting = true;
    struct sigaction note {};
    note.sa_handler = note_signal;
    // Writes and reads are resumed after it: the run looks between pieces.
    note.sa_flags = SA_RESTART;
    sigfillset(&note.sa_mask);
    for_each_ending_signal([&](int sig) {
        // A signal the caller ignores, or handles, stays as it is.
        changed[sig] = sigaction(sig, nullptr, &saved[sig]) == 0 && saved[sig].sa_handler == SIG_DFL &&
                       sigaction(sig, &note, nullptr) == 0;
    });
}

int signals_noted() { return noted_signal; }

void signals_hold() {
    if (holding) return;
    holding = true;
    sigset_t ending;
    sigemptyset(&ending);
    for_each_ending_signal([&](int sig) { sigaddset(&ending, sig); });
    sigaddset(&ending, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &ending, &saved_mask);
}

void signals_release() {
    if (holding) pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    holding = false;
}

void signals_end_by(int sig) {
    signal(sig, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    raise(sig);
    std::abort();
}

void signals_restore() {
    if (failing) sigaction(SIGXFSZ, &saved_xfsz, nullptr);
    failing = false;
    if (noting) {
        for_each_ending_signal([](int sig) {
            if (changed[sig]) sigaction(sig, &saved[sig], nullptr);
            changed[sig] = false;
        });
    }
    signals_release();
    noting = false;
    noted_signal = 0;
}
