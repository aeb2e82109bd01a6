// SPDX-License-Identifier: MIT
// The calls whose form differs by system: Windows.
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/base/system.h"
#include "cli/base/windows.h"
#include "cli/base/write_all.h"

std::wstring widen(const char *utf8) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (n <= 0) return {};
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, w.data(), n);
    w.pop_back();
    return w;
}

std::string narrow(const wchar_t *wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, s.data(), n, nullptr, nullptr);
    s.pop_back();
    return s;
}

void errno_from_system(unsigned long code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: errno = EACCES; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: errno = ENOMEM; break;
    case ERROR_WRITE_PROTECT: errno = EROFS; break;
    case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
    case ERROR_DIRECTORY: errno = ENOTDIR; break;
    case ERROR_INVALID_HANDLE: errno = EBADF; break;
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_NO_DATA: errno = EPIPE; break;
    default: errno = EIO; break;
    }
}

// The C library gives handles as integers.
void *handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }  // NOLINT(performance-no-int-to-ptr)

int descriptor_of(void *handle, int flags) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags & (_O_APPEND | _O_RDONLY));
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
        return -1;
    }
    _setmode(fd, _O_BINARY);
    return fd;
}

namespace {

bool fail_with(DWORD code) {
    errno_from_system(code);
    return false;
}

}  // namespace

char **system_arguments(int &argc, char **argv) {
    int n = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide == nullptr) return argv;
    // Kept to the end of the process, as argv is.
    auto **args = static_cast<char **>(std::calloc(static_cast<size_t>(n) + 1, sizeof(char *)));
    for (int i = 0; args != nullptr && i < n; i++) args[i] = _strdup(narrow(wide[i]).c_str());
    LocalFree(wide);
    if (args == nullptr) return argv;
    argc = n;
    return args;
}

// Opened to share reading, writing and deleting, as POSIX files are: the
// input stays open while a new file replaces it.
int open_file(const char *path, int flags, int) {
    std::wstring w = widen(path);
    if (w.empty()) {
        errno = ENOENT;
        return -1;
    }
    DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return -1;
    }
    DWORD access = GENERIC_READ;
    if ((flags & _O_ACCMODE) == _O_WRONLY) access = GENERIC_WRITE;
    if ((flags & _O_ACCMODE) == _O_RDWR) access = GENERIC_READ | GENERIC_WRITE;
    DWORD how = OPEN_EXISTING;
    if ((flags & _O_CREAT) != 0) how = (flags & _O_EXCL) != 0 ? CREATE_NEW : OPEN_ALWAYS;
    HANDLE h = CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, how,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno_from_system(GetLastError());
        return -1;
    }
    // Cut after the open, so that a file's attributes stay as they were;
    // a device (NUL) has nothing to cut.
    if ((flags & _O_TRUNC) != 0 && GetFileType(h) == FILE_TYPE_DISK && !SetEndOfFile(h)) {
        errno_from_system(GetLastError());
        CloseHandle(h);
        return -1;
    }
    return descriptor_of(h, flags);
}

char *last_separator(char *path) {
    char *slash = std::strrchr(path, '/'), *backslash = std::strrchr(path, '\\');
    if (slash == nullptr || backslash == nullptr) return slash == nullptr ? backslash : slash;
    return slash > backslash ? slash : backslash;
}

bool may_write(const char *path) { return _waccess(widen(path).c_str(), 2) == 0; }

// A synchronous handle's offset moves with a positioned read, so it is put back.
int64_t read_at(int fd, void *buf, size_t n, int64_t at) {
    int64_t here = _lseeki64(fd, 0, SEEK_CUR);
    if (here < 0 || _lseeki64(fd, at, SEEK_SET) < 0) return -1;
    int r = _read(fd, buf, static_cast<unsigned>(n < (1u << 30) ? n : 1u << 30));
    int saved = errno;
    if (_lseeki64(fd, here, SEEK_SET) < 0) return -1;
    errno = saved;
    return r;
}

// Windows has no file size limit signal.

const char *temporary_dir() {
    static std::string dir = [] {
        wchar_t w[MAX_PATH + 1];
        DWORD n = GetTempPathW(MAX_PATH + 1, w);
        if (n == 0 || n > MAX_PATH) return std::string(".");
        if (n > 3 && (w[n - 1] == L'\\' || w[n - 1] == L'/')) w[n - 1] = L'\0';
        return narrow(w);
    }();
    return dir.c_str();
}

// Deleted when closed, and seen by nobody else: the equivalent of O_TMPFILE.
int temporary_file(const char *dir) {
    std::wstring base = widen(dir) + L"\\kavro-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        std::wstring name = base + std::to_wstring(attempt) + L".tmp";
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) return descriptor_of(h, _O_RDWR);
        if (GetLastError() != ERROR_FILE_EXISTS) {
            errno_from_system(GetLastError());
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// The shell's ">>" positions the handle at the end once; writes then go
// where the offset is, as they do here.
int appending(int) { return 0; }

// Through the handle: the C library's size of a standard stream is not
// always the file's (under wine).
bool cut_file(int fd, int64_t length) {
    HANDLE h = handle_of(fd);
    LARGE_INTEGER size, here, to;
    to.QuadPart = length;
    if (!GetFileSizeEx(h, &size)) return fail_with(GetLastError());
    if (size.QuadPart == length) return true;
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, &here, FILE_CURRENT) || !SetFilePointerEx(h, to, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(h) || !SetFilePointerEx(h, here, nullptr, FILE_BEGIN))
        return fail_with(GetLastError());
    return true;
}

bool sync_file(int fd) { return _commit(fd) == 0; }

int unique_file(char *name) {
    size_t length = std::strlen(name);
    unsigned seed = GetCurrentProcessId() * 2654435761u ^ GetTickCount();
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        unsigned x = seed + attempt * 40503u;
        for (size_t i = length - 6; i < length; i++, x /= 26) name[i] = static_cast<char>('a' + x % 26);
        int fd = open_file(name, _O_WRONLY | _O_CREAT | _O_EXCL);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

int usable_processors() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 || process == 0) return 1;
    int n = 0;
    for (; process != 0; process &= process - 1) n++;
    return n;
}

long thread_preemptions() { return 0; }

void *buffer_alloc(size_t n) { return _aligned_malloc((n + 63) & ~size_t{63}, 64); }

void buffer_free(void *p) { _aligned_free(p); }
