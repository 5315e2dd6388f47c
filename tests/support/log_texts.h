#pragma once
// The texts of a captured log or console, for comparing without the time of day.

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
