// SPDX-License-Identifier: MIT
// Sameness of files, by volume serial number and file index: Windows.
#include <io.h>
#include <windows.h>

#include <cstring>

#include "cli/base/windows.h"
#include "cli/plan/same_file.h"

namespace {

// A file's volume and id: FileIdInfo (Windows 8 on, and the 128-bit ids of
// ReFS), else the volume serial number and file index. Pipes are taken
// where the system numbers them (wine does, from the POSIX pipe's inode).
struct file_id {
    ULONGLONG volume = 0;
    BYTE id[16] = {};
};

bool identity(HANDLE h, file_id &f) {
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_CHAR) return false;
    FILE_ID_INFO info;
    BY_HANDLE_FILE_INFORMATION old;
    if (GetFileInformationByHandleEx(h, FileIdInfo, &info, sizeof info)) {
        f.volume = info.VolumeSerialNumber;
        std::memcpy(f.id, info.FileId.Identifier, sizeof f.id);
    } else if (GetFileInformationByHandle(h, &old)) {
        f.volume = old.dwVolumeSerialNumber;
        std::memcpy(f.id, &old.nFileIndexLow, sizeof old.nFileIndexLow);
        std::memcpy(f.id + 4, &old.nFileIndexHigh, sizeof old.nFileIndexHigh);
    } else {
        return false;
    }
    static const BYTE none[16] = {};
    return GetFileType(h) == FILE_TYPE_DISK || std::memcmp(f.id, none, sizeof none) != 0;
}

// Wine gives the standard handles that it makes from POSIX descriptors a
// volume of 0, so 0 is taken as any: no real volume has that serial number.
bool same(const file_id &a, const file_id &b) {
    return (a.volume == b.volume || a.volume == 0 || b.volume == 0) && std::memcmp(a.id, b.id, sizeof a.id) == 0;
}

// Whether two handles are to one object (a pipe, say), where the system
// can tell (Windows 10 on).
bool same_object(HANDLE a, HANDLE b) {
    using compare_fn = BOOL(WINAPI *)(HANDLE, HANDLE);
    static auto compare = reinterpret_cast<compare_fn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CompareObjectHandles")));
    return a == b || (compare != nullptr && compare(a, b));
}

}  // namespace

bool same_file(int fd_a, int fd_b) {
    HANDLE a = handle_of(fd_a), b = handle_of(fd_b);
    file_id ia, ib;
    if (a == INVALID_HANDLE_VALUE || b == INVALID_HANDLE_VALUE || GetFileType(a) != GetFileType(b)) return false;
    if (identity(a, ia) && identity(b, ib)) return same(ia, ib);
    return GetFileType(a) != FILE_TYPE_DISK && same_object(a, b);
}

bool path_is_file(const char *path, int fd) {
    HANDLE h = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    file_id a, b;
    bool ok = identity(h, a) && identity(handle_of(fd), b) && same(a, b);
    CloseHandle(h);
    return ok;
}

bool is_regular_file(int fd) {
    HANDLE h = handle_of(fd);
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK;
}

// A console, not any character device: NUL is one too.
bool is_terminal(int fd) {
    DWORD mode;
    return GetConsoleMode(handle_of(fd), &mode) != 0;
}

bool is_dev_null(int fd) {
    HANDLE h = handle_of(fd);
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && !is_terminal(fd);
}
