// SPDX-License-Identifier: MIT
// The process's standard descriptors: Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "cli/base/std_fds.h"
#include "cli/base/windows.h"

namespace {

UINT console_code_page = 0;

void restore_code_page() { SetConsoleOutputCP(console_code_page); }

}  // namespace

void guard_std_fds() {
    for (int fd = 0; fd <= 2; fd++) {
        if (_get_osfhandle(fd) == -1) {
            // Opened for the other direction, so using it fails as before.
            int placeholder = _open("NUL", fd == 0 ? _O_WRONLY : _O_RDONLY);
            if (placeholder >= 0 && placeholder != fd) {
                _dup2(placeholder, fd);
                _close(placeholder);
            }
        }
        // The bytes themselves, with no line ends translated nor ^Z taken
        // for the end of input.
        _setmode(fd, _O_BINARY);
    }
    // Every progress line at once, in order with the data on standard
    // output: the C library may otherwise buffer standard error.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // The names in the progress lines are UTF-8; a console shows them as
    // such while the run lasts.
    DWORD mode;
    if (GetConsoleMode(handle_of(2), &mode)) {
        console_code_page = GetConsoleOutputCP();
        if (console_code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) std::atexit(restore_code_page);
    }
}
