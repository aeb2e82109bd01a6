// SPDX-License-Identifier: MIT
// Writing everything to a descriptor.
#include "cli/base/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

bool write_all(int fd, const void *data, size_t n) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            // An interrupted write took no bytes, so p and n still stand and the same range is
            // offered again.
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}
