// SPDX-License-Identifier: MIT
// Signals on Windows, where Ctrl-C and Ctrl-Break come to a handler of
// the console's.
#include <windows.h>

#include <csignal>
#include <cstdlib>

#include "cli/base/signals.h"

namespace {

volatile LONG noted_signal = 0;

BOOL WINAPI note_interrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    InterlockedCompareExchange(&noted_signal, event == CTRL_C_EVENT ? SIGINT : SIGBREAK, 0);
    return TRUE;
}

// Taken and dropped: the run is complete.
BOOL WINAPI drop_interrupt(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

bool noting = false, holding = false;

}  // namespace

// Windows has no file size limit.
void signals_fail_past_limit() {}

void signals_note() {
    if (!noting) SetConsoleCtrlHandler(note_interrupt, TRUE);
    noting = true;
}

int signals_noted() { return static_cast<int>(noted_signal); }

void signals_hold() {
    if (!holding) SetConsoleCtrlHandler(drop_interrupt, TRUE);
    holding = true;
}

void signals_release() {
    if (holding) SetConsoleCtrlHandler(drop_interrupt, FALSE);
    holding = false;
}

void signals_end_by(int sig) {
    SetConsoleCtrlHandler(drop_interrupt, FALSE);
    SetConsoleCtrlHandler(note_interrupt, FALSE);
    signal(sig, SIG_DFL);
    raise(sig);
    std::abort();
}

void signals_restore() {
    signals_release();
    if (noting) SetConsoleCtrlHandler(note_interrupt, FALSE);
    noting = false;
    noted_signal = 0;
}
