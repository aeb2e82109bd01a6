// SPDX-License-Identifier: MIT
// The spool: memory first, then an unnamed temporary file.
#include "cli/input/spool.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/base/system.h"
#include "cli/base/write_all.h"

namespace {

// Streams up to this size stay in memory.
constexpr size_t memory_limit = size_t{8} << 20;

}  // namespace

bool spool_write(spool &s, const void *data, size_t n) {
    if (n == 0) return true;
    const auto *p = static_cast<const uint8_t *>(data);
    // While in memory, size is at most memory_limit, so it fits a size_t.
    if (s.fd < 0 && n <= memory_limit - static_cast<size_t>(s.size)) {
        auto need = static_cast<size_t>(s.size) + n;
        if (need > s.mem_cap) {
            size_t cap = s.mem_cap == 0 ? size_t{1} << 16 : s.mem_cap;
            while (cap < need) cap *= 2;
            auto *grown = static_cast<uint8_t *>(std::realloc(s.mem, cap));
            if (grown == nullptr) {
                errno = ENOMEM;
                return false;
            }
            s.mem = grown;
            s.mem_cap = cap;
        }
        std::memcpy(s.mem + s.size, p, n);
        s.size += static_cast<int64_t>(n);
        return true;
    }
    if (s.fd < 0) {
        // Too much for memory: everything so far goes to the file first.
        const char *dir = temporary_dir();
        s.fd = temporary_file(dir);
        if (s.fd < 0 || !write_all(s.fd, s.mem, static_cast<size_t>(s.size))) {
            s.failed_dir = dir;
            return false;
        }
        std::free(s.mem);
        s.mem = nullptr;
        s.mem_cap = 0;
    }
    if (!write_all(s.fd, p, n)) {
        s.failed_dir = temporary_dir();
        return false;
    }
    s.size += static_cast<int64_t>(n);
    return true;
}

int64_t spool_read(spool &s, void *buf, size_t n) {
    int64_t left = s.size - s.where;
    if (static_cast<uint64_t>(left) < n) n = static_cast<size_t>(left);
    if (n == 0) return 0;
    if (s.fd < 0) {
        std::memcpy(buf, s.mem + s.where, n);
    } else {
        int64_t r = read_at(s.fd, buf, n, s.where);
        if (r <= 0) {
            if (r == 0) errno = EIO;  // the file we wrote is shorter than we wrote
            return -1;
        }
        n = static_cast<size_t>(r);
    }
    s.where += static_cast<int64_t>(n);
    return static_cast<int64_t>(n);
}

void spool_release(spool &s) {
    std::free(s.mem);
    if (s.fd >= 0) close(s.fd);
    s = spool{};
}
