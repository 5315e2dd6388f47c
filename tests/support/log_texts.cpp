/*
 * Splits captured log text into lines and cuts off time stamps, so comparisons do not depend on
 * when a line was logged.
 */
#include "tests/support/log_texts.h"

#include <array>

#include "platform/hooks.h"

namespace {

// "Tue Mar  5 07:08:09 2024 ": blanks and colons in their places.
bool begins_with_stamp(const std::string& line) {
    // The size test comes first, so no index runs past a short line.
    return line.size() >= 25 && line[3] == ' ' && line[7] == ' ' && line[10] == ' ' &&
           line[13] == ':' && line[16] == ':' && line[19] == ' ' && line[24] == ' ';
}

}  // namespace

std::vector<std::string> log_lines(const std::string& log) {
    std::vector<std::string> lines;
    // A final line end adds no empty line: "a\nb\n" gives "a" and "b", while "a\n\nb" keeps the
    // empty one between.
    for (size_t start = 0; start < log.size();) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        lines.push_back(log.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> log_texts(const std::string& log) {
    std::vector<std::string> texts = log_lines(log);
    for (std::string& line : texts)
        if (begins_with_stamp(line))
            line.erase(0, 25);
    return texts;
}

std::string log_stamp(std::time_t t) {
    std::array<char, 32> text{};
    platform::format_asctime(t, text);
    return std::string(text.data()) + " ";
}
