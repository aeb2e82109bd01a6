// SPDX-License-Identifier: MIT
// The replacement of an output that is the input by a new file: Windows,
// where ReplaceFileW puts the new file in the old one's place whole and
// keeps the old one's attributes, security and creation time.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "cli/base/signals.h"
#include "cli/base/windows.h"
#include "cli/output/replace.h"

namespace {

// One replacement per run; the handler below reaches the new file's name.
std::wstring target, temp;

// Ctrl-C or the console's closing: the new file, open to be deleted, goes
// once the process ends, which the next handler (the default one) does.
BOOL WINAPI drop_pending(DWORD) {
    if (!temp.empty()) DeleteFileW(temp.c_str());
    return FALSE;
}

bool fail(DWORD code) {
    errno_from_system(code);
    return false;
}

void drop(replacement &r) {
    int saved = errno;
    if (r.fd >= 0) _close(r.fd);
    r.fd = -1;
    if (!temp.empty()) DeleteFileW(temp.c_str());
    SetConsoleCtrlHandler(drop_pending, FALSE);
    temp.clear();
    errno = saved;
}

// The file that path names, its links followed: a link named as the output
// stays a link, and its target is what is replaced.
bool resolve(const char *path) {
    HANDLE h = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(GetLastError());
    DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, 0);
    target.assign(n, L'\0');
    n = n == 0 ? 0 : GetFinalPathNameByHandleW(h, target.data(), n, 0);
    DWORD code = GetLastError();
    CloseHandle(h);
    if (n == 0) return fail(code);
    target.resize(n);
    return true;
}

}  // namespace

bool replace_begin(const char *path, replacement &r) {
    if (!resolve(path)) return false;
    // Beside the output, so that it is on the same volume.
    std::wstring base = target + L".kavro-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    SetConsoleCtrlHandler(drop_pending, TRUE);
    for (unsigned attempt = 0;; attempt++) {
        temp = base + std::to_wstring(attempt);
        HANDLE h = CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            r.fd = descriptor_of(h, _O_RDWR);
            if (r.fd >= 0) return true;
            break;
        }
        if (GetLastError() != ERROR_FILE_EXISTS || attempt > 100) {
            errno_from_system(GetLastError());
            break;
        }
    }
    temp.clear();
    drop(r);
    return false;
}

bool replace_commit(replacement &r) {
    // Durable first; the handle is closed so that ReplaceFileW can open it.
    bool ok = _commit(r.fd) == 0;
    ok = _close(r.fd) == 0 && ok;
    r.fd = -1;
    DWORD code = ERROR_SUCCESS;
    if (ok && !ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        code = GetLastError();
        // File systems without it take a move over the old name.
        if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) {
            code = MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                       ? ERROR_SUCCESS
                       : GetLastError();
        }
    }
    if (!ok || code != ERROR_SUCCESS) {
        if (ok) errno_from_system(code);
        drop(r);
        return false;
    }
    // In place: from here on Ctrl-C cannot make the run a failure.
    signals_hold();
    temp.clear();
    SetConsoleCtrlHandler(drop_pending, FALSE);
    return true;
}

void replace_abandon(replacement &r) {
    if (r.fd < 0 && temp.empty()) return;
    drop(r);
}
