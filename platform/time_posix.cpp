#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/hooks.h"
#include "platform/plain_mutex.h"
#include "platform/posix.h"

namespace platform {

std::time_t posix_now() {
    return std::time(nullptr);
}

// The exchange limit and the waits must not jump when the wall clock is set, so they run on
// the monotonic clock.
int64_t posix_monotonic_ns() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

int64_t posix_monotonic_ms() {
    return posix_monotonic_ns() / 1'000'000;
}

namespace {

// tzset opens the zone file that TZ names (or /etc/localtime) with a blocking open and reads it
// to its end: a FIFO there would hold the agent for good, its signals blocked. A zone file
// that is not a regular file is passed over for UTC, as the C library does with one it cannot
// read. Runs once, at the first time stamp, before the Monitor Thread starts.
void read_zone() {
    const char* zone = std::getenv("TZ");
    std::array<char, 4096> path{};
    const char* file = "/etc/localtime";
    if (zone != nullptr) {
        const char* name = zone[0] == ':' ? zone + 1 : zone;
        const char* folder = std::getenv("TZDIR");
        if (name[0] == '/')
            file = name;
        else if (name[0] == '\0')
            file = nullptr;  // UTC, no file
        else if (std::snprintf(path.data(), path.size(), "%s/%s",
                               folder != nullptr ? folder : "/usr/share/zoneinfo", name) > 0)
            file = path.data();
    }
    struct stat info {};
    if (file != nullptr && stat(file, &info) == 0 && !S_ISREG(info.st_mode))
        setenv("TZ", "UTC0", 1);
    tzset();
}

}  // namespace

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
    // plain_once, not std::call_once (README: "Rules every file keeps"); constant-initialised,
    // so no guard.
    static constinit plain_once zone_read;
    zone_read.run(read_zone);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr || local.tm_wday < 0 || local.tm_wday > 6 ||
        local.tm_mon < 0 || local.tm_mon > 11) {
        std::snprintf(out.data(), out.size(), "%s", "??? ??? ?? ??:??:?? ????");
        return;
    }
    const long long year = static_cast<long long>(local.tm_year) + 1900;  // must not wrap
    // Every stamp of a run takes this path: written digit by digit, it costs a few dozen
    // instructions where the formatter takes thousands. Fields out of their usual range
    // (a leap second is in it) take the formatter, which writes the same text for the rest.
    if (local.tm_mday >= 1 && local.tm_mday <= 31 && local.tm_hour >= 0 && local.tm_hour <= 23 &&
        local.tm_min >= 0 && local.tm_min <= 59 && local.tm_sec >= 0 && local.tm_sec <= 60 &&
        year >= 1000 && year <= 9999) {
        char* p = out.data();
        auto put_name = [&p](const char* name) {
            for (int i = 0; i < 3; ++i) *p++ = name[i];
            *p++ = ' ';
        };
        auto put_two = [&p](int value, char pad) {
            *p++ = value < 10 ? pad : static_cast<char>('0' + value / 10);
            *p++ = static_cast<char>('0' + value % 10);
        };
        put_name(days[static_cast<size_t>(local.tm_wday)]);
        put_name(months[static_cast<size_t>(local.tm_mon)]);
        put_two(local.tm_mday, ' ');
        *p++ = ' ';
        put_two(local.tm_hour, '0');
        *p++ = ':';
        put_two(local.tm_min, '0');
        *p++ = ':';
        put_two(local.tm_sec, '0');
        *p++ = ' ';
        put_two(static_cast<int>(year / 100), '0');
        put_two(static_cast<int>(year % 100), '0');
        *p = '\0';  // 24 characters: the zero byte lands well inside the 32
        return;
    }
    std::snprintf(out.data(), out.size(), "%s %s %2d %02d:%02d:%02d %lld", days[local.tm_wday],
                  months[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  year);
}

}  // namespace platform
