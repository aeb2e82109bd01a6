// A second thread that writes the converted bytes while the run reads and
// converts the next chunks, so that a run costs about the larger of its
// reading and its writing rather than their sum.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// Buffers handed over and not yet written, at most: enough that the writer
// finds the next waiting while the run wakes up to hand over more.
constexpr size_t write_behind_depth = 4;

struct write_behind {
    int fd = -1;
    bool running = false;
    pthread_t thread{};
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
    // Guarded by lock: the buffers handed over, oldest first (the oldest is
    // being written), whether the thread is to end, and the first failure's
    // errno, after which nothing more is written.
    struct piece {
        const uint8_t *data;
        size_t size;
    } queue[write_behind_depth] = {};
    size_t first = 0, count = 0;
    bool quit = false;
    int error = 0;
};

// Starts the thread for fd. Returns false, and nothing runs, where no
// thread can be made; the caller then writes for itself.
bool write_behind_start(write_behind &w, int fd);
// Hands over n bytes at p, first waiting while write_behind_depth buffers
// are pending. The bytes must stay as they are until write_behind_depth
// more have been handed over, or until write_behind_wait returns. Returns
// false with errno set once a write has failed.
bool write_behind_put(write_behind &w, const uint8_t *p, size_t n);
// Waits until everything handed over is written. Returns false with errno
// set once a write has failed.
bool write_behind_wait(write_behind &w);
// Waits, then ends the thread; nothing is written after it returns.
void write_behind_stop(write_behind &w);
