#pragma once
// The texts of a captured log or console: its lines, with or without their time stamps, and
// the matching of whole lines.

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

// The lines of `log` without their line ends, each less its 24-character time stamp and the
// blank after it ("Tue Mar  5 07:08:09 2024 "); a line that does not begin with a stamp is
// kept whole. A line that itself ended in "\r\n" keeps its "\r".
std::vector<std::string> log_texts(const std::string& log);

// The lines of `log` without their line ends, stamps kept.
std::vector<std::string> log_lines(const std::string& log);

// The time stamp and blank that begin every line logged at t.
std::string log_stamp(std::time_t t);

// How often part occurs in all, overlaps included.
inline size_t count_of(const std::string& all, const std::string& part) {
    size_t n = 0;
    for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++n;
    return n;
}

// The support library is built for the fuzzers and the soak too, where GoogleTest may be
// missing: only the tests, which have it, match lines.
#if __has_include(<gmock/gmock.h>)
#include <gmock/gmock.h>

// A whole log line: the time stamp, a blank, the text and the line end.
inline testing::Matcher<std::string> has_line(const std::string& text) {
    return testing::HasSubstr(" " + text + "\n");
}
#endif
