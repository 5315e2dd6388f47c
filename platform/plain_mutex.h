#pragma once
// A lock over a bare pthread mutex, usable with std::lock_guard, in place of std::mutex, whose
// lock() throws (README: "Rules every file keeps"). A default mutex fails only on misuse,
// which the agent never makes, so the results are not looked at.

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <mutex>

namespace platform {

class plain_mutex {
public:
    constexpr plain_mutex() = default;
    plain_mutex(const plain_mutex&) = delete;
    plain_mutex& operator=(const plain_mutex&) = delete;

    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }
    // Waits at most about ms for the lock, trying it every millisecond: used once, by the
    // shutdown, so polling costs nothing, and it needs no clock that may be set. True when held.
    bool try_lock_for_ms(int ms) {
        const timespec tick{0, 1000000L};
        for (int tried = 0;; ++tried) {
            if (pthread_mutex_trylock(&mutex_) == 0)
                return true;
            if (tried >= ms)
                return false;
            nanosleep(&tick, nullptr);
        }
    }

private:
    // Statically initialised and never destroyed, as std::mutex is: no constructor runs
    // before main and no destructor under the other thread at the exit.
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

// Runs a function once, as pthread_once does, without its system call: glibc's pthread_once
// ends every first run with a futex wake, whether or not a thread waits. Once run, a call is
// one load; a thread that comes while the first runs waits on the lock, as pthread_once's would.
class plain_once {
public:
    constexpr plain_once() = default;
    plain_once(const plain_once&) = delete;
    plain_once& operator=(const plain_once&) = delete;

    void run(void (*function)()) {
        if (done_.load(std::memory_order_acquire))
            return;
        std::lock_guard<plain_mutex> hold(mutex_);
        if (!done_.load(std::memory_order_relaxed)) {
            function();
            done_.store(true, std::memory_order_release);
        }
    }

private:
    std::atomic<bool> done_{false};
    plain_mutex mutex_;
};

}  // namespace platform
