#include "agent/base/text.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>

namespace {

// The kept text, the zero byte after it, and that nothing past the buffer's end was touched.
TEST(copy_cut, keeps_what_fits_and_always_ends_the_text) {
    struct row {
        const char* src;
        size_t size;
        const char* kept;
    };
    // clang-format off
    const row rows[] = {
        {"abc",     8, "abc"},
        {"abcdefg", 8, "abcdefg"},   // exactly fills it
        {"abcdefgh", 8, "abcdefg"},  // one too many
        {"abc",     1, ""},          // room for the zero byte alone
        {"",        8, ""},
        {nullptr,   8, ""},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.src == nullptr ? "(null)" : r.src);
        std::array<char, 10> buffer;
        buffer.fill('#');
        const size_t kept = copy_cut(std::span<char>(buffer.data(), r.size), r.src);
        EXPECT_EQ(std::string(r.kept).size(), kept);
        EXPECT_STREQ(r.kept, buffer.data());
        for (size_t i = r.size; i < buffer.size(); ++i)
            EXPECT_EQ('#', buffer[i]) << "written past the span at " << i;
    }
}

TEST(copy_cut, empty_span_writes_nothing) {
    char guard = '#';
    EXPECT_EQ(0u, copy_cut(std::span<char>(&guard, 0), "abc"));
    EXPECT_EQ('#', guard);
}

TEST(leading_number, reads_like_strtol_and_saturates) {
    struct row {
        const char* text;
        int32_t value;
    };
    // clang-format off
    const row rows[] = {
        {" +12 hours",    12},
        {"\t\n 7",        7},
        {"-3",            -3},
        {"twelve",        0},
        {"",              0},
        {"+",             0},
        {"- 3",           0},   // the digits must follow the sign
        {"12abc34",       12},
        {"\xfc" "5",      0},   // a byte above 127 is no white space
        {"2147483647",    INT32_MAX},
        {"2147483648",    INT32_MAX},
        {"99999999999",   INT32_MAX},
        {"-2147483648",   INT32_MIN},
        {"-99999999999",  INT32_MIN},
        {"000000000000000000000042", 42},  // leading zeros are no overflow
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(r.value, leading_number(r.text));
    }
    EXPECT_EQ(0, leading_number(nullptr));
}

TEST(percent_encode, escapes_all_but_the_plain_characters) {
    struct row {
        const char* src;
        size_t size;
        size_t result;
        const char* text;
    };
    // clang-format off
    const row rows[] = {
        {"host-1.example_x~@", 32, 18, "host-1.example_x~@"},
        {"a b&c=d",            32, 13, "a%20b%26c%3Dd"},
        {"\xfc;",              32, 6,  "%FC%3B"},
        {"ab&",                6,  5,  "ab%26"},  // exactly fills it
        {"ab&",                5,  5,  "ab"},     // the escape does not fit: refused, cut
        {nullptr,              8,  0,  ""},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.src == nullptr ? "(null)" : r.src);
        std::array<char, 32> buffer;
        buffer.fill('#');
        EXPECT_EQ(r.result, percent_encode(std::span<char>(buffer.data(), r.size), r.src));
        EXPECT_STREQ(r.text, buffer.data());
    }
}

// Control bytes shown as '.': 0 to 31 and 127, a C1 control raw (0x80 to 0x9F that continues
// no UTF-8 character) or in its UTF-8 form (C2 80 to C2 9F, one dot); the line end stays.
TEST(dot_controls, dots_every_control_but_the_line_end) {
    struct row {
        std::string text;
        std::string shown;
    };
    const row rows[] = {
        {"plain\r\n", "plain\r\n"},
        {"a\tb\x1b[2J\x7f\r\n", "a.b.[2J.\r\n"},
        {"in\rside\n\n", "in.side\n\n"},
        {"\x9b" "31m \x85", ".31m ."},
        {"\xc2\x9b" "31m \xc2\x80", ".31m ."},
        {"\xe2\x82\xac \xd1\x80 \xf0\x9f\x98\x80 \xc3\xa9 \xc2\xa0", "\xe2\x82\xac \xd1\x80 \xf0\x9f\x98\x80 \xc3\xa9 \xc2\xa0"},
        {"\xe2\x82\x82\x82", "\xe2\x82\x82."},  // a continuation too many
        {"", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.text));
        std::string text = r.text;
        const size_t length = dot_controls(text.data());
        EXPECT_EQ(r.shown, std::string(text.c_str()));
        EXPECT_EQ(r.shown.size(), length);
    }
}

}  // namespace

TEST(trim_trailing_ctl, removes_only_trailing_bytes_below_32) {
    struct row {
        std::string text;
        std::string trimmed;
    };
    const row rows[] = {
        {"abc\r\n", "abc"},   {"abc\n", "abc"}, {"a\r\nb\t", "a\r\nb"},
        {"\r\n\t\x01", ""},   {"", ""},         {"abc \r\n", "abc "},
        {"\xff\n", "\xff"},  // unsigned: 255 stops the trimming
        {"x\x7f\r", "x\x7f"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.text));
        std::string buffer = r.text;
        trim_trailing_ctl(buffer.data());
        EXPECT_EQ(r.trimmed, std::string(buffer.c_str()));
    }
    trim_trailing_ctl(nullptr);
}
