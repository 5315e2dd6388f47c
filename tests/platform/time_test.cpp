// The time stamp of every log line, as the platform writes it.

#include <gtest/gtest.h>

#include <array>
#include <ctime>

#include "platform/hooks.h"
#include "tests/support/clocks.h"

namespace {

constexpr std::time_t march_5_2024 = 1709622489;  // Tue Mar  5 07:08:09 2024 UTC

TEST(format_asctime, fills_the_asctime_form_with_a_blank_before_a_single_digit_day) {
    fixed_wall_clock utc(0);
    struct row {
        std::time_t t;
        const char* text;
    };
    // clang-format off
    const row rows[] = {
        {march_5_2024, "Tue Mar  5 07:08:09 2024"},
        {1704067199,   "Sun Dec 31 23:59:59 2023"},
        {0,            "Thu Jan  1 00:00:00 1970"},
        // Four-digit years are written digit by digit, the rest by the formatter: on both
        // sides of each edge the year keeps all its digits.
        {-30610224001, "Tue Dec 31 23:59:59 999"},
        {-30610224000, "Wed Jan  1 00:00:00 1000"},
        {253402300799, "Fri Dec 31 23:59:59 9999"},
        {253402300800, "Sat Jan  1 00:00:00 10000"},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        std::array<char, 32> out;
        out.fill('#');
        platform::format_asctime(r.t, out);
        EXPECT_STREQ(r.text, out.data());
    }
}

}  // namespace
