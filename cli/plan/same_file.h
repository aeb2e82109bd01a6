// SPDX-License-Identifier: MIT
// Sameness of files: the facts of where the output and the lines go.
//
// Whether two names or descriptors reach one file, pipe or terminal: the
// same device and inode.
#pragma once

bool same_file(int fd_a, int fd_b);
// Whether path names the file open on fd (through links too).
bool path_is_file(const char *path, int fd);
// Whether fd is a regular file (on Windows, a disk file).
bool is_regular_file(int fd);
// Whether fd is a terminal (on Windows, a console).
bool is_terminal(int fd);
// Whether fd is /dev/null, where the order of what is written cannot matter.
bool is_dev_null(int fd);
