// SPDX-License-Identifier: MIT
// What the Windows side of the tool shares: paths in the system's wide
// form, and its errors as errno values.
#pragma once

#include <string>

// UTF-8 to UTF-16; an empty string where the bytes are not UTF-8.
std::wstring widen(const char *utf8);
// UTF-16 to UTF-8.
std::string narrow(const wchar_t *wide);
// Sets errno from GetLastError's code, for strerror's message.
void errno_from_system(unsigned long code);
// The handle under a descriptor (INVALID_HANDLE_VALUE if none).
void *handle_of(int fd);
// Wraps an open handle in a descriptor, in binary mode; -1 with errno set.
int descriptor_of(void *handle, int flags);
