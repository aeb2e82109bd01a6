// SPDX-License-Identifier: MIT
// The calls whose form differs between POSIX systems and Windows.
//
// Paths are UTF-8 on Windows, converted to the system's wide form where a
// file is opened; on POSIX systems they are the bytes the system gave.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

// So much of a file's name is kept in the names of the new files made
// beside it that our suffixes (".kavro-" and a pid and an attempt, or
// ".kavro-original-" and six random letters) always fit within NAME_MAX.
constexpr int name_kept = NAME_MAX - 40;

// The arguments as the system gives them: argv itself on POSIX systems,
// the wide command line in UTF-8 on Windows.
char **system_arguments(int &argc, char **argv);

// open(2) for the run's own use: not inherited, binary on Windows. A
// directory fails with EISDIR there too.
int open_file(const char *path, int flags, int mode = 0);
// The last folder separator in path ('/', and on Windows '\\' too), or null.
char *last_separator(char *path);
// Whether this process may write the file at path.
bool may_write(const char *path);
// Reads up to n bytes at offset `at` without moving fd's offset, resuming
// after interruptions; -1 with errno set on failure.
int64_t read_at(int fd, void *buf, size_t n, int64_t at);
// The folder for temporary files, and a new file there that no other user
// can open and that vanishes when closed or when the process ends.
const char *temporary_dir();
int temporary_file(const char *dir);

// Whether fd's writes go to the end of its file: 1 or 0, or -1 with errno set.
int appending(int fd);
// Cuts fd's file to `length` bytes; a file already as long is left alone,
// as an append-only file refuses even a cut to its own length. Returns
// false with errno set.
bool cut_file(int fd, int64_t length);
// Makes what was written to fd durable.
bool sync_file(int fd);
// Creates the file named by `name`, whose last six characters are X, with
// them made unique, for this user alone; returns it open for writing.
int unique_file(char *name);

// The processors this process may run on, at least 1, and no more than a
// CPU quota of its control group allows.
int usable_processors();
#ifndef _WIN32
// The processors that a quota of `quota` microseconds of CPU time in each
// `period` allows, rounded up; 0 for no quota ("max", -1) or a text that
// is no number. As control groups write them: a POSIX system's alone.
int quota_processors(const char *quota, const char *period);
#endif
// How often the system has so far taken the calling thread's processor
// from it for another thread (involuntary switches); 0 where it does not say.
long thread_preemptions();

// Memory aligned to 64 bytes, freed with buffer_free.
void *buffer_alloc(size_t n);
void buffer_free(void *p);
