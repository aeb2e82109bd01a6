// The writing thread and the output buffers it takes turns with.
//
// The output buffers, and a second thread that writes them while the run
// reads and converts the next, so that a run costs about the larger of its
// reading and its writing rather than their sum.
//
// Every buffer is in exactly one place at every moment: free, lent to the
// sink (whose run converts into it), or handed back to be written. Only a
// buffer that has been written, or dropped after a failure, becomes free
// again, so the sink can never be lent one whose bytes are still to go out.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "cli/base/write_all.h"

// Buffers in all: one the run converts into while the thread writes up to
// all the others, so that the writer finds the next waiting while the run
// wakes up to hand over more.
constexpr size_t write_behind_buffers = 5;

// Outputs whose first piece is smaller than this are written at once: a
// short run starts no thread.
constexpr size_t write_behind_from = size_t{32} << 10;

struct write_behind {
    int fd = -1;
    write_fn write = nullptr;
    bool running = false;
    pthread_t thread{};
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
    uint8_t *owned[write_behind_buffers] = {};  // every buffer, for release
    // Guarded by lock: the free buffers; those handed back to be written,
    // oldest first (the oldest is being written); whether the thread is to
    // end; and the first failure's errno, after which nothing more is
    // written and buffers handed back are only made free.
    uint8_t *free_list[write_behind_buffers] = {};
    size_t free_count = 0;
    struct piece {
        uint8_t *data;
        size_t size;
    } queue[write_behind_buffers] = {};
    size_t first = 0, count = 0;
    bool quit = false;
    int error = 0;
};

// Makes the buffers, of `room` bytes each, all free. Returns false with
// errno set if memory cannot be had.
bool write_behind_reserve(write_behind &w, size_t room);
// Frees the buffers; the thread must have been stopped.
void write_behind_release(write_behind &w);
// Starts the thread for fd. Returns false, and nothing runs, where no
// thread can be made; the caller then writes for itself.
bool write_behind_start(write_behind &w, int fd, write_fn write);
// Lends a free buffer, first waiting until the thread has written one.
uint8_t *write_behind_lend(write_behind &w);
// Takes back a lent buffer to write n bytes of it, behind the caller.
// Returns false with errno set once a write has failed; p is then only
// made free.
bool write_behind_put(write_behind &w, uint8_t *p, size_t n);
// Waits until everything handed back is written. Returns false with errno
// set once a write has failed.
bool write_behind_wait(write_behind &w);
// Waits, then ends the thread; nothing is written after it returns.
void write_behind_stop(write_behind &w);
// Waits and ends the thread as write_behind_stop does. Returns false with
// errno set if a write has failed.
bool write_behind_finish(write_behind &w);
