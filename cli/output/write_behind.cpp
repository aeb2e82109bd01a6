// The writing thread and its buffers.
#include "cli/output/write_behind.h"

#include <cerrno>
#include <cstdlib>

#include "cli/base/system.h"

namespace {

// With the lock held.
void make_free(write_behind &w, uint8_t *p) {
    w.free_list[w.free_count++] = p;
    pthread_cond_broadcast(&w.wake);
}

void *write_loop(void *arg) {
    auto &w = *static_cast<write_behind *>(arg);
    pthread_mutex_lock(&w.lock);
    for (;;) {
        while (w.count == 0 && !w.quit) pthread_cond_wait(&w.wake, &w.lock);
        if (w.count == 0) break;
        write_behind::piece next = w.queue[w.first];
        bool skip = w.error != 0;
        pthread_mutex_unlock(&w.lock);
        bool ok = skip || w.write(w.fd, next.data, next.size);
        int e = errno;
        pthread_mutex_lock(&w.lock);
        if (!ok) w.error = e;
        w.first = (w.first + 1) % write_behind_buffers;
        w.count--;
        make_free(w, next.data);
    }
    pthread_mutex_unlock(&w.lock);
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
        w.free_list[w.free_count++] = b;
    }
    return true;
}

void write_behind_release(write_behind &w) {
    for (uint8_t *&b : w.owned) {
        buffer_free(b);
        b = nullptr;
    }
    w.free_count = 0;
}

bool write_behind_start(write_behind &w, int fd, write_fn write) {
    w.fd = fd;
    w.write = write;
    // Signals are not masked: those that a write raises (SIGPIPE, SIGXFSZ)
    // must end the process from this thread as they would from the main one.
    w.running = pthread_create(&w.thread, nullptr, write_loop, &w) == 0;
    return w.running;
}

uint8_t *write_behind_lend(write_behind &w) {
    pthread_mutex_lock(&w.lock);
    // Without a thread the sink keeps the one buffer it was lent.
    while (w.free_count == 0 && w.running) pthread_cond_wait(&w.wake, &w.lock);
    uint8_t *p = w.free_count == 0 ? nullptr : w.free_list[--w.free_count];
    pthread_mutex_unlock(&w.lock);
    if (p == nullptr) std::abort();  // lent and never given back: a fault of the caller
    return p;
}

bool write_behind_put(write_behind &w, uint8_t *p, size_t n) {
    pthread_mutex_lock(&w.lock);
    int error = w.error;
    if (error == 0) {
        // Room is certain: the queue holds at most every buffer but p.
        w.queue[(w.first + w.count) % write_behind_buffers] = {p, n};
        w.count++;
        pthread_cond_broadcast(&w.wake);
    } else {
        make_free(w, p);
    }
    pthread_mutex_unlock(&w.lock);
    return result(error);
}

bool write_behind_wait(write_behind &w) {
    pthread_mutex_lock(&w.lock);
    while (w.count > 0) pthread_cond_wait(&w.wake, &w.lock);
    int error = w.error;
    pthread_mutex_unlock(&w.lock);
    return result(error);
}

void write_behind_stop(write_behind &w) {
    if (!w.running) return;
    pthread_mutex_lock(&w.lock);
    while (w.count > 0) pthread_cond_wait(&w.wake, &w.lock);
    w.quit = true;
    pthread_cond_broadcast(&w.wake);
    pthread_mutex_unlock(&w.lock);
    pthread_join(w.thread, nullptr);
    w.running = false;
    w.quit = false;
}

bool write_behind_finish(write_behind &w) {
    bool ok = write_behind_wait(w);
    int saved = errno;
    write_behind_stop(w);
    errno = saved;
    return ok;
}
