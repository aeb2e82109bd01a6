#include "write_behind.h"

#include <cerrno>

#include "write_all.h"

namespace {

void *write_loop(void *arg) {
    auto &w = *static_cast<write_behind *>(arg);
    pthread_mutex_lock(&w.lock);
    for (;;) {
        while (w.count == 0 && !w.quit) pthread_cond_wait(&w.wake, &w.lock);
        if (w.count == 0) break;
        write_behind::piece next = w.queue[w.first];
        bool skip = w.error != 0;
        pthread_mutex_unlock(&w.lock);
        bool ok = skip || write_all(w.fd, next.data, next.size);
        int e = errno;
        pthread_mutex_lock(&w.lock);
        if (!ok) w.error = e;
        w.first = (w.first + 1) % write_behind_depth;
        w.count--;
        pthread_cond_broadcast(&w.wake);
    }
    pthread_mutex_unlock(&w.lock);
    return nullptr;
}

// Waits, with the lock held, while more than most buffers are pending.
// Returns the errno of the first failure, or 0.
int wait_for(write_behind &w, size_t most) {
    while (w.count > most) pthread_cond_wait(&w.wake, &w.lock);
    return w.error;
}

bool result(int error) {
    if (error != 0) errno = error;
    return error == 0;
}

}  // namespace

bool write_behind_start(write_behind &w, int fd) {
    w.fd = fd;
    // Signals are not masked: those that a write raises (SIGPIPE, SIGXFSZ)
    // must end the process from this thread as they would from the main one.
    w.running = pthread_create(&w.thread, nullptr, write_loop, &w) == 0;
    return w.running;
}

bool write_behind_put(write_behind &w, const uint8_t *p, size_t n) {
    pthread_mutex_lock(&w.lock);
    int error = wait_for(w, write_behind_depth - 1);
    if (error == 0) {
        w.queue[(w.first + w.count) % write_behind_depth] = {p, n};
        w.count++;
        pthread_cond_broadcast(&w.wake);
    }
    pthread_mutex_unlock(&w.lock);
    return result(error);
}

bool write_behind_wait(write_behind &w) {
    pthread_mutex_lock(&w.lock);
    int error = wait_for(w, 0);
    pthread_mutex_unlock(&w.lock);
    return result(error);
}

void write_behind_stop(write_behind &w) {
    if (!w.running) return;
    pthread_mutex_lock(&w.lock);
    wait_for(w, 0);
    w.quit = true;
    pthread_cond_broadcast(&w.wake);
    pthread_mutex_unlock(&w.lock);
    pthread_join(w.thread, nullptr);
    w.running = false;
}
