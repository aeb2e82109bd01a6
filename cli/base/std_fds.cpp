// SPDX-License-Identifier: MIT
// The process's standard descriptors.
#include "cli/base/std_fds.h"

#include <fcntl.h>
#include <unistd.h>

void guard_std_fds() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        // Opened for the other direction, so using it fails as before.
        int placeholder = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (placeholder >= 0 && placeholder != fd) {
            dup2(placeholder, fd);
            close(placeholder);
        }
    }
}
