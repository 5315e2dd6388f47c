/*
 * Puts functions that return test-set values into platform::hooks for the wall clock and the
 * monotonic clock. The values are atomics shared by the whole process, so two clocks of one kind
 * alive together change each other's time. Each constructor stores its value before it installs
 * the hook.
 */
#include "tests/support/clocks.h"

#include <time.h>

#include <atomic>
#include <cstdlib>

#include "platform/hooks.h"

namespace {

std::atomic<std::time_t> wall_seconds{0};  // read by whichever thread logs
std::atomic<int64_t> monotonic_now_ms{0};

std::time_t fixed_now() {
    return wall_seconds.load();
}

int64_t manual_monotonic_ms() {
    return monotonic_now_ms.load();
}

}  // namespace

fixed_wall_clock::fixed_wall_clock(std::time_t t) {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    // Copied, since the setenv() below may invalidate the pointer.
    if (had_tz_)
        previous_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    set(t);
    platform::hooks.now = fixed_now;
}

fixed_wall_clock::~fixed_wall_clock() {
    if (had_tz_)
        setenv("TZ", previous_tz_.c_str(), 1);
    else
        unsetenv("TZ");
    // Makes the C library take up the restored TZ.
    tzset();
}

void fixed_wall_clock::set(std::time_t t) {
    wall_seconds = t;
}

manual_monotonic_clock::manual_monotonic_clock(int64_t start_ms) {
    monotonic_now_ms = start_ms;
    platform::hooks.monotonic_ms = manual_monotonic_ms;
}

void manual_monotonic_clock::set(int64_t ms) {
    monotonic_now_ms = ms;
}

void manual_monotonic_clock::advance(int64_t ms) {
    monotonic_now_ms += ms;
}

int64_t manual_monotonic_clock::now() const {
    return monotonic_now_ms.load();
}
