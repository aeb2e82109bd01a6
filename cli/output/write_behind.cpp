// The writing thread and its buffers.
#include "cli/output/write_behind.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "cli/base/system.h"

namespace {

constexpr size_t turn_mask = write_behind_buffers - 1;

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

// Until ready() holds: watched for a while where each side has a processor
// of its own, then asleep. `sleeps` says so to the side that makes it hold,
// which then wakes this one (rouse). Set before ready() is looked at once
// more and moved after it, with sequentially consistent order on both
// sides: a side either sees the other's count move or is seen asleep.
template <class Ready>
void await(write_behind &w, std::atomic<bool> &sleeps, Ready ready) {
    if (ready()) return;
    if (w.spins) {
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(write_behind_spin_us);
        do {
            for (int i = 0; i < 64; i++) {
                if (ready()) return;
                relax();
            }
        } while (std::chrono::steady_clock::now() < until);
    }
    pthread_mutex_lock(&w.lock);
    sleeps.store(true);
    while (!ready()) pthread_cond_wait(&w.wake, &w.lock);
    sleeps.store(false);
    pthread_mutex_unlock(&w.lock);
}

// After a count has moved: wakes the other side if it sleeps. Under the
// lock, so that the wake cannot fall between its last look and its sleep.
void rouse(write_behind &w, const std::atomic<bool> &sleeps) {
    if (!sleeps.load()) return;
    pthread_mutex_lock(&w.lock);
    pthread_cond_broadcast(&w.wake);
    pthread_mutex_unlock(&w.lock);
}

void *write_loop(void *arg) {
    auto &w = *static_cast<write_behind *>(arg);
    for (size_t turn = w.done.load();; turn++) {
        await(w, w.writer_sleeps, [&] { return w.put.load() != turn || w.quit.load(); });
        if (w.put.load() == turn) break;  // to quit, with everything done
        size_t slot = turn & turn_mask;
        if (w.error.load() == 0 && !w.write(w.fd, w.owned[slot], w.size[slot])) w.error.store(errno);
        w.done.store(turn + 1);
        rouse(w, w.run_sleeps);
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
    }
    return true;
}

void write_behind_release(write_behind &w) {
    for (uint8_t *&b : w.owned) {
        buffer_free(b);
        b = nullptr;
    }
}

bool write_behind_start(write_behind &w, int fd, write_fn write) {
    w.fd = fd;
    w.write = write;
    // On one processor a side that watches only keeps the other from running.
    w.spins = usable_processors() > 1;
    // Signals are not masked: those that a write raises (SIGPIPE, SIGXFSZ)
    // must end the process from this thread as they would from the main one.
    w.running = pthread_create(&w.thread, nullptr, write_loop, &w) == 0;
    return w.running;
}

uint8_t *write_behind_lend(write_behind &w) {
    size_t turn = w.put.load(std::memory_order_relaxed);  // the run's own count
    // Without a thread nothing is handed over, and the one buffer stays free.
    await(w, w.run_sleeps, [&] { return turn - w.done.load() < write_behind_buffers; });
    return w.owned[turn & turn_mask];
}

bool write_behind_put(write_behind &w, const uint8_t *p, size_t n) {
    size_t turn = w.put.load(std::memory_order_relaxed);
    size_t slot = turn & turn_mask;
    if (p != w.owned[slot]) std::abort();  // not the buffer lent: a fault of the caller
    w.size[slot] = n;
    w.put.store(turn + 1);
    rouse(w, w.writer_sleeps);
    return result(w.error.load());
}

bool write_behind_wait(write_behind &w) {
    size_t all = w.put.load(std::memory_order_relaxed);
    await(w, w.run_sleeps, [&] { return w.done.load() == all; });
    return result(w.error.load());
}

void write_behind_stop(write_behind &w) {
    if (!w.running) return;
    (void)write_behind_wait(w);
    w.quit.store(true);
    rouse(w, w.writer_sleeps);
    pthread_join(w.thread, nullptr);
    w.running = false;
    w.quit.store(false);
}

bool write_behind_finish(write_behind &w) {
    bool ok = write_behind_wait(w);
    int saved = errno;
    write_behind_stop(w);
    errno = saved;
    return ok;
}
