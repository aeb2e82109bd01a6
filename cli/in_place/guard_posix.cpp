// SPDX-License-Identifier: MIT
// The guard while the input is overwritten in place: POSIX signals.
#include <csignal>

#include "cli/in_place/put_back.h"

namespace {

// The one state a signal handler may reach, so it is global.
volatile sig_atomic_t noted_signal = 0;

extern "C" void note_signal(int sig) { noted_signal = sig; }

constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
struct sigaction saved[sizeof ending_signals / sizeof *ending_signals], saved_xfsz;

}  // namespace

void overwrite_guard() {
    noted_signal = 0;
    struct sigaction ignore {
    }, note{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved_xfsz);
    note.sa_handler = note_signal;
    // Writes and reads are resumed after it: the run looks between pieces.
    note.sa_flags = SA_RESTART;
    for (size_t i = 0; i < sizeof ending_signals / sizeof *ending_signals; i++) {
        sigaction(ending_signals[i], nullptr, &saved[i]);
        // A signal the caller ignores stays ignored.
        if (saved[i].sa_handler == SIG_DFL) sigaction(ending_signals[i], &note, nullptr);
    }
}

void overwrite_unguard() {
    sigaction(SIGXFSZ, &saved_xfsz, nullptr);
    for (size_t i = 0; i < sizeof ending_signals / sizeof *ending_signals; i++)
        sigaction(ending_signals[i], &saved[i], nullptr);
}

int overwrite_interrupted() { return noted_signal; }
