// SPDX-License-Identifier: MIT
// Writing everything to a descriptor, on Windows: through its handle, so
// that a reader gone away reads as EPIPE, which the C runtime's write turns
// into EINVAL.
#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "cli/base/windows.h"
#include "cli/base/write_all.h"

bool write_all(int fd, const void *data, size_t n) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    const auto *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        DWORD step = n < (1u << 30) ? static_cast<DWORD>(n) : DWORD{1} << 30;
        DWORD wrote = 0;
        if (!WriteFile(h, p, step, &wrote, nullptr)) {
            errno_from_system(GetLastError());
            return false;
        }
        p += wrote;
        n -= wrote;
    }
    return true;
}
