// SPDX-License-Identifier: MIT
// The guard while the input is overwritten in place: Windows, where
// Ctrl-C and Ctrl-Break come to a handler of the console's.
#include <windows.h>

#include <csignal>

#include "cli/in_place/put_back.h"

namespace {

volatile LONG noted_signal = 0;

BOOL WINAPI note_interrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    InterlockedExchange(&noted_signal, event == CTRL_C_EVENT ? SIGINT : SIGBREAK);
    return TRUE;
}

}  // namespace

void overwrite_guard() {
    noted_signal = 0;
    SetConsoleCtrlHandler(note_interrupt, TRUE);
}

void overwrite_unguard() { SetConsoleCtrlHandler(note_interrupt, FALSE); }

int overwrite_interrupted() { return static_cast<int>(noted_signal); }
