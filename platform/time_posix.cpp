#include <pthread.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "platform/hooks.h"
#include "platform/posix.h"

namespace platform {

std::time_t posix_now() {
    return std::time(nullptr);
}

// The exchange limit must not jump when the wall clock is set, so it runs on the monotonic
// clock.
int64_t posix_monotonic_ms() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Formed by hand rather than with asctime, whose static buffer the two threads would share,
// and whose names would follow the locale in some libraries.
void format_asctime(std::time_t t, std::array<char, 32>& out) {
    static constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    out.fill('\0');
    // localtime_r need not read TZ, so read it once here. Once only: tzset frees and
    // replaces the zone it holds, which would race with the other thread's stamp.
    // pthread_once rather than std::call_once, which needs the C++ runtime library.
    static pthread_once_t zone_read = PTHREAD_ONCE_INIT;
    pthread_once(&zone_read, tzset);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr || local.tm_wday < 0 || local.tm_wday > 6 ||
        local.tm_mon < 0 || local.tm_mon > 11) {
        std::snprintf(out.data(), out.size(), "%s", "??? ??? ?? ??:??:?? ????");
        return;
    }
    std::snprintf(out.data(), out.size(), "%s %s %2d %02d:%02d:%02d %lld", days[local.tm_wday],
                  months[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long long>(local.tm_year) + 1900);  // far years must not wrap
}

}  // namespace platform
