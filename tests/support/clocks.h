#pragma once
// The two clocks a test can set: the wall clock behind the log's time stamps, and the
// monotonic clock behind the exchange limit. Each swaps its hook while it lives.

#include <cstdint>
#include <ctime>
#include <string>

#include "tests/support/hooks_guard.h"

// Makes platform::now() return a fixed time and the local time zone UTC, so time stamps can be
// compared byte for byte; the destructor restores the hook and the previous TZ.
class fixed_wall_clock {
public:
    explicit fixed_wall_clock(std::time_t t);
    ~fixed_wall_clock();
    fixed_wall_clock(const fixed_wall_clock&) = delete;
    fixed_wall_clock& operator=(const fixed_wall_clock&) = delete;

    void set(std::time_t t);

private:
    hooks_guard hooks_;
    bool had_tz_ = false;
    std::string previous_tz_;
};

// Stands in for platform::monotonic_ms while it lives, moving only when the test moves it;
// starts at a large value so that a deadline of 0 (none) is never mistaken for a passed one.
class manual_monotonic_clock {
public:
    explicit manual_monotonic_clock(int64_t start_ms = 1'000'000);
    manual_monotonic_clock(const manual_monotonic_clock&) = delete;
    manual_monotonic_clock& operator=(const manual_monotonic_clock&) = delete;

    void set(int64_t ms);
    void advance(int64_t ms);
    int64_t now() const;

private:
    hooks_guard hooks_;
};
