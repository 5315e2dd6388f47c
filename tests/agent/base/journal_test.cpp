// Console lines as the journal gets them.

#include "agent/base/journal.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// The agent's own lines say their priority in their first words.
TEST(journal_line, takes_the_priority_from_the_start_of_the_line) {
    struct row {
        const char* text;
        const char* expected;
    };
    const row rows[] = {
        {"*** ERROR - \"KORVANE.INI\" file not found.",
         "<3>*** ERROR - \"KORVANE.INI\" file not found.\n"},
        {"*** ERROR 10061 in soputs()", "<3>*** ERROR 10061 in soputs()\n"},
        {"** WARNING - Automatic Retry in 60 seconds...",
         "<4>** WARNING - Automatic Retry in 60 seconds...\n"},
        {"*** WARNING - Account expired.", "<4>*** WARNING - Account expired.\n"},
        {"IP Address = 198.51.100.23", "<6>IP Address = 198.51.100.23\n"},
        // Only the start counts, and only the whole word.
        {"SBDY> *** ERROR", "<6>SBDY> *** ERROR\n"},
        {" *** ERROR", "<6> *** ERROR\n"},
        {"** ERROR", "<6>** ERROR\n"},
        {"* WARNING", "<6>* WARNING\n"},
        {"", "<6>\n"},
        // Trailing line ends go; one within the text would split the entry in two.
        {"SRSP> HTTP/1.0 200 OK\r\n", "<6>SRSP> HTTP/1.0 200 OK\n"},
        {"two\nlines", "<6>two lines\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        std::array<char, 512> out{};
        const size_t length = journal_line(out, r.text, journal_priority(r.text));
        EXPECT_EQ(r.expected, std::string(out.data(), length));
        EXPECT_EQ('\0', out[length]);
    }
    std::array<char, 16> out{};
    EXPECT_EQ("<6>\n", std::string(out.data(), journal_line(out, nullptr, journal_priority(nullptr))));
}

// A server's text goes at the priority the caller gives, whatever it begins with.
TEST(journal_line, writes_the_priority_it_is_given) {
    std::array<char, 64> out{};
    const size_t length = journal_line(out, "*** ERROR - forged by a server", '6');
    EXPECT_EQ("<6>*** ERROR - forged by a server\n", std::string(out.data(), length));
}

// The console's 53-character cut does not apply: a line is cut only where the buffer ends.
TEST(journal_line, keeps_long_lines_whole_and_bounds_them_by_the_buffer) {
    const std::string text = "*** ERROR in connect_socket() - no DNS record for \"" +
                             std::string(150, 'h') + ".example\".";
    std::array<char, 512> wide{};
    EXPECT_EQ("<3>" + text + "\n", std::string(wide.data(), journal_line(wide, text.c_str(), '3')));

    std::array<char, 16> narrow{};
    const size_t length = journal_line(narrow, text.c_str(), '3');
    EXPECT_EQ("<3>*** ERROR i\n", std::string(narrow.data(), length));
    EXPECT_EQ(narrow.size() - 1, length);

    std::array<char, 4> tiny{'x', 'x', 'x', 'x'};
    EXPECT_EQ(0u, journal_line(tiny, text.c_str(), '3'));
}

}  // namespace
