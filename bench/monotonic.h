#pragma once
// The one clock of the benchmark: the launcher stamps a client's start with it and the server
// each request's arrival, so the two can be subtracted.

#include <time.h>

inline long long monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
