// SPDX-License-Identifier: MIT
// The writing thread and its buffers.
#include "cli/output/write_behind.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "cli/base/system.h"

namespace {

constexpr size_t slot_mask = write_behind_buffers - 1;

// A pause between two looks: it leaves the core to its other thread, and in
// a virtual machine a long run of them lets the host run another of its
// processors, the one this side waits for among them.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Watches ready() for a while; whether it came to hold.
template <class Ready>
bool spin(Ready ready) {
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(write_behind_spin_us);
    do {
        for (int i = 0; i < 64; i++) {
            if (ready()) return true;
            relax();
        }
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// Until ready() holds: watched for a while where each side has a processor
// of its own and watching pays, then asleep. `sleeps` says so to the side
// that makes it hold, which then wakes this one (rouse). Set before ready()
// is looked at once more and moved after it, with sequentially consistent
// order on both sides: a side either sees the other's count move or is
// seen asleep.
template <class Ready>
void await(write_behind &w, write_behind_waits &side, Ready ready) {
    if (ready()) return;
    if (side.resting == 0) {
        if (spin(ready)) {
            side.credit = std::min(side.credit + 1, write_behind_credit);
            return;
        }
        side.credit -= write_behind_miss_cost;
        if (side.credit <= 0) {
            side.credit = write_behind_credit;
            side.resting = write_behind_rest;
            w.retire.store(true, std::memory_order_relaxed);
        }
    } else if (side.resting > 0) {
        side.resting--;
    }
    pthread_mutex_lock(&w.lock);
    side.sleeps.store(true);
    // A full fence as well between the flag and the count, which every
    // processor and emulator keeps: under qemu-user a run was once seen
    // waiting for a wake-up that never came.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    while (!ready()) pthread_cond_wait(&w.wake, &w.lock);
    side.sleeps.store(false);
    pthread_mutex_unlock(&w.lock);
}

// After a count has moved: wakes the other side if it sleeps. Under the
// lock, so that the wake cannot fall between its last look and its sleep.
void rouse(write_behind &w, const write_behind_waits &side) {
    std::atomic_thread_fence(std::memory_order_seq_cst);  // as in await
    if (!side.sleeps.load()) return;
    pthread_mutex_lock(&w.lock);
    pthread_cond_broadcast(&w.wake);
    pthread_mutex_unlock(&w.lock);
}

// Whether the ring holds a piece, as its emptying side sees it.
bool holds(const piece_ring &r) { return r.added.load() != r.taken.load(std::memory_order_relaxed); }

// The filling side's: puts p in and hands it over with the count.
void add(piece_ring &r, write_piece p) {
    size_t added = r.added.load(std::memory_order_relaxed);
    r.slot[added & slot_mask] = p;
    r.added.store(added + 1);
}

// The emptying side's, once holds(r): takes the oldest piece out, leaving
// its slot empty.
write_piece take(piece_ring &r) {
    size_t taken = r.taken.load(std::memory_order_relaxed);
    write_piece p = std::exchange(r.slot[taken & slot_mask], write_piece{});
    r.taken.store(taken + 1);
    return p;
}

// Forgets every piece, once both sides are done with the ring.
void empty_out(piece_ring &r) {
    for (write_piece &p : r.slot) p = write_piece{};
    r.added.store(0);
    r.taken.store(0);
}

void *write_loop(void *arg) {
    auto &w = *static_cast<write_behind *>(arg);
    for (;;) {
        await(w, w.writer_waits, [&] { return holds(w.full) || w.quit.load(); });
        if (!holds(w.full)) break;  // to quit, with everything done
        write_piece p = take(w.full);
        if (w.error.load() == 0 && !w.write(w.fd, p.data, p.size)) w.error.store(errno);
        add(w.empty, write_piece{p.data, 0});
        rouse(w, w.run_waits);
    }
    return nullptr;
}

bool result(int error) {
    if (error != 0) errno = error;
    return error == 0;
}

}  // namespace

bool write_behind_reserve(write_behind &w, size_t room) {
    for (uint8_t *&b : w.owned) {
        b = static_cast<uint8_t *>(buffer_alloc(room));
        if (b == nullptr) {
            write_behind_release(w);
            errno = ENOMEM;
            return false;
        }
        add(w.empty, write_piece{b, 0});
    }
    return true;
}

void write_behind_release(write_behind &w) {
    for (uint8_t *&b : w.owned) {
        buffer_free(b);
        b = nullptr;
    }
    empty_out(w.empty);
    empty_out(w.full);
}

bool write_behind_start(write_behind &w, int fd, write_fn write) {
    // With one processor, or a CPU quota of one, a second thread only takes
    // turns with the run, and the hand-overs cost more than the overlap of
    // a write with the next piece's conversion gains: the run writes itself.
    if (w.declined || usable_processors() < 2) {
        w.declined = true;
        return false;
    }
    w.fd = fd;
    w.write = write;
    // Signals are not masked: one that a write raises (SIGPIPE) must end
    // the process, or be noted, from this thread as from the main one.
    w.running = pthread_create(&w.thread, nullptr, write_loop, &w) == 0;
    return w.running;
}

bool write_behind_retiring(const write_behind &w) { return w.retire.load(std::memory_order_relaxed); }

uint8_t *write_behind_lend(write_behind &w) {
    await(w, w.run_waits, [&] { return holds(w.empty); });
    return take(w.empty).data;
}

bool write_behind_put(write_behind &w, uint8_t *p, size_t n) {
    add(w.full, write_piece{p, n});
    rouse(w, w.writer_waits);
    return result(w.error.load());
}

bool write_behind_wait(write_behind &w) {
    // Each piece handed over comes back once written, to the ring of empty
    // buffers, which started with all of them.
    size_t handed = w.full.added.load(std::memory_order_relaxed);
    await(w, w.run_waits, [&] { return w.empty.added.load() - write_behind_buffers == handed; });
    return result(w.error.load());
}

void write_behind_stop(write_behind &w) {
    if (!w.running) return;
    (void)write_behind_wait(w);
    w.quit.store(true);
    rouse(w, w.writer_waits);
    pthread_join(w.thread, nullptr);
    w.running = false;
    w.quit.store(false);
    w.retire.store(false);
}

bool write_behind_finish(write_behind &w) {
    bool ok = write_behind_wait(w);
    int saved = errno;
    write_behind_stop(w);
    errno = saved;
    return ok;
}
