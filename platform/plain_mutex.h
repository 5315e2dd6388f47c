#pragma once
// A lock over a bare pthread mutex, usable with std::lock_guard. std::mutex would do the same,
// but its lock() reports a failure by throwing, which ties the agent to the C++ runtime
// library; loading and relocating that library cost the agent most of its start-up. A default
// mutex fails only on misuse, which the agent never makes, so the results are not looked at.

#include <pthread.h>
#include <time.h>

namespace platform {

class plain_mutex {
public:
    constexpr plain_mutex() = default;
    plain_mutex(const plain_mutex&) = delete;
    plain_mutex& operator=(const plain_mutex&) = delete;

    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }
    // Waits at most ms for the lock, by the monotonic clock. True when it is held.
    bool try_lock_for_ms(int ms) {
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += ms / 1000;
        until.tv_nsec += long(ms % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
        return pthread_mutex_clocklock(&mutex_, CLOCK_MONOTONIC, &until) == 0;
    }

private:
    // Statically initialised and never destroyed, as std::mutex is: no constructor runs
    // before main and no destructor under the other thread at the exit.
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

}  // namespace platform
