#pragma once
// Matching lines in captured log text.

#include <gmock/gmock.h>

#include <cstddef>
#include <string>

// A whole log line: the time stamp, a blank, the text and the line end.
inline testing::Matcher<std::string> has_line(const std::string& text) {
    return testing::HasSubstr(" " + text + "\n");
}

// How often part occurs in all, overlaps included.
inline size_t count_of(const std::string& all, const std::string& part) {
    size_t n = 0;
    for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++n;
    return n;
}
