// The writing thread and the output buffers it takes turns with.
//
// The output buffers, and a second thread that writes them while the run
// reads and converts the next, so that a run costs about the larger of its
// reading and its writing rather than their sum.
//
// The buffers go round in a fixed order, and two counts say who has each:
// `put`, the buffers handed to the writer so far, which only the run adds
// to, and `done`, those written (or dropped after a failure), which only
// the writer adds to. Hand-over i uses buffer i % write_behind_buffers; it
// is the writer's from when `put` passes i until `done` passes i, and the
// run's otherwise, so the run can never be lent one whose bytes are still
// to go out, and the writer never sees one still being filled.
//
// Waking a sleeping thread costs its waker about half a 64 KiB write on
// some systems (a virtual machine's processor that halts), and the woken
// one finds its caches cold. So where each side has a processor of its own
// a wait first watches the count for a while: the writer, which is what a
// run waits for, then hardly ever has to wake the run.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "cli/base/write_all.h"

// Buffers in all: one the run converts into while the thread writes the
// other. The run fills one in a fraction of the time its write takes, so
// more would only hold more memory. A power of two, so that the counts may
// wrap.
constexpr size_t write_behind_buffers = 2;
static_assert((write_behind_buffers & (write_behind_buffers - 1)) == 0);

// Outputs whose first piece is smaller than this are written at once: a
// short run starts no thread.
constexpr size_t write_behind_from = size_t{32} << 10;

// How long a wait watches the other side before it sleeps, in microseconds:
// about one write of a piece to a memory file system. A wait that lasts
// longer is one for something slower (a disk, a pipe, a thread the system
// has set aside), and watching on would only take a processor from it.
constexpr int write_behind_spin_us = 60;

struct write_behind {
    int fd = -1;
    write_fn write = nullptr;
    bool running = false;  // the run's own: whether the thread runs
    bool spins = false;    // waits watch before they sleep: each side has a processor
    pthread_t thread{};
    uint8_t *owned[write_behind_buffers] = {};  // every buffer, in the order of their turns
    // The bytes to write of each buffer, set by the run before `put` hands
    // it over, and read by the writer only after that.
    size_t size[write_behind_buffers] = {};
    std::atomic<size_t> put{0};   // hand-overs so far; only the run adds to it
    std::atomic<size_t> done{0};  // buffers written or dropped so far; only the writer adds to it
    // The first failure's errno, after which nothing more is written and
    // buffers handed over are only dropped; set by the writer alone.
    std::atomic<int> error{0};
    std::atomic<bool> quit{false};  // the thread is to end once everything handed over is done
    // A side that sleeps says so, under lock, and the other wakes it
    // after it has moved its count.
    std::atomic<bool> run_sleeps{false}, writer_sleeps{false};
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
};

// Makes the buffers, of `room` bytes each, all the run's. Returns false
// with errno set if memory cannot be had.
bool write_behind_reserve(write_behind &w, size_t room);
// Frees the buffers; the thread must have been stopped.
void write_behind_release(write_behind &w);
// Starts the thread for fd. Returns false, and nothing runs, where no
// thread can be made; the caller then writes for itself.
bool write_behind_start(write_behind &w, int fd, write_fn write);
// Lends the buffer of the next hand-over, first waiting until the thread
// has written it. Without a thread it is the same buffer every time.
uint8_t *write_behind_lend(write_behind &w);
// Takes back the lent buffer p to write n bytes of it, behind the caller.
// Returns false with errno set once a write has failed; p is then only
// dropped.
bool write_behind_put(write_behind &w, const uint8_t *p, size_t n);
// Waits until everything handed over is written. Returns false with errno
// set once a write has failed.
bool write_behind_wait(write_behind &w);
// Waits, then ends the thread; nothing is written after it returns.
void write_behind_stop(write_behind &w);
// Waits and ends the thread as write_behind_stop does. Returns false with
// errno set if a write has failed.
bool write_behind_finish(write_behind &w);
