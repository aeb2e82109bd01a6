// SPDX-License-Identifier: MIT
// The writing thread and the output buffers it takes turns with.
//
// The output buffers, and a second thread that writes them while the run
// reads and converts the next, so that a run costs about the larger of its
// reading and its writing rather than their sum.
//
// Every buffer is in exactly one place at every moment: in the ring of
// empty buffers, lent to the sink (whose run converts into it), in the ring
// of full ones handed over to be written, or in the writer's hands. Each
// ring is filled by one side alone and emptied by the other alone, and a
// side takes out only the buffer that the other put in: the run can never
// be lent one whose bytes are still to go out, and the writer never sees
// one still being filled.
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
// more would only hold more memory. A power of two, so that the rings'
// counts may wrap.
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

// Whether the thread pays is judged as the run goes: a spin that runs out
// says that the other side is not running beside this one (its processor
// is shared with another program, or it waits for a slow device), and
// watching then only takes a processor from it, or from other programs,
// while each hand-over costs more than the overlap gains. Each side keeps
// a credit: a spin that ends in time earns one, one that runs out costs
// write_behind_miss_cost, and at none the side's next write_behind_rest
// waits sleep at once, and the run writes for itself from its next piece
// on (write_behind_retiring). A few spins that run out now and then (a
// write slower than most) cost nothing.
constexpr int write_behind_credit = 16;
constexpr int write_behind_miss_cost = 4;
constexpr unsigned write_behind_rest = 256;

// One side's waits: whether it sleeps, which the other side reads, and
// what this side alone keeps of how its spins went.
struct write_behind_waits {
    std::atomic<bool> sleeps{false};
    int credit = write_behind_credit;
    unsigned resting = 0;  // waits left that sleep without watching
};

// A buffer and the bytes of it to write.
struct write_piece {
    uint8_t *data = nullptr;
    size_t size = 0;
};

// Pieces moving from one side to the other, oldest first. It needs no
// more slots than there are buffers, so it cannot overflow.
struct piece_ring {
    write_piece slot[write_behind_buffers];
    std::atomic<size_t> added{0};  // pieces put in so far; only the filling side adds to it
    std::atomic<size_t> taken{0};  // pieces taken out so far; only the emptying side adds to it
};

struct write_behind {
    int fd = -1;
    write_fn write = nullptr;
    bool running = false;   // the run's own: whether the thread runs
    bool declined = false;  // the run's own: it writes itself, with one processor
    pthread_t thread{};
    uint8_t *owned[write_behind_buffers] = {};  // every buffer, for release alone
    piece_ring empty;                           // written buffers, back to the run
    piece_ring full;                            // pieces handed over to the writer
    // The first failure's errno, after which nothing more is written and
    // pieces handed over are only given back; set by the writer alone.
    std::atomic<int> error{0};
    std::atomic<bool> quit{false};  // the thread is to end once everything handed over is done
    // Set by either side once its spins keep running out: the two are not
    // running side by side, and the run is to write for itself.
    std::atomic<bool> retire{false};
    // A side that sleeps says so, under lock, and the other wakes it
    // after it has moved a piece.
    write_behind_waits run_waits, writer_waits;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
};

// Makes the buffers, of `room` bytes each, all in the ring of empty ones.
// Returns false with errno set if memory cannot be had.
bool write_behind_reserve(write_behind &w, size_t room);
// Frees the buffers; the thread must have been stopped.
void write_behind_release(write_behind &w);
// Starts the thread for fd. Returns false, and nothing runs, where fewer
// than two processors are usable (usable_processors) or no thread can be
// made; the caller then writes for itself.
bool write_behind_start(write_behind &w, int fd, write_fn write);
// Whether the thread has found that it does not pay: the caller then ends
// it (write_behind_finish) and writes for itself.
bool write_behind_retiring(const write_behind &w);
// Lends the oldest empty buffer, first waiting until the thread has
// written one. The caller owns it until it puts it back.
uint8_t *write_behind_lend(write_behind &w);
// Takes back the lent buffer p to write n bytes of it, behind the caller.
// Returns false with errno set once a write has failed; p is then only
// given back empty.
bool write_behind_put(write_behind &w, uint8_t *p, size_t n);
// Waits until everything handed over is written. Returns false with errno
// set once a write has failed.
bool write_behind_wait(write_behind &w);
// Waits, then ends the thread; nothing is written after it returns.
void write_behind_stop(write_behind &w);
// Waits and ends the thread as write_behind_stop does. Returns false with
// errno set if a write has failed.
bool write_behind_finish(write_behind &w);
