/*
 * Runs parse_options over a table of command lines and compares every field of the result with the
 * row, so a row states the defaults as well as what its arguments change.
 */
#include "agent/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// status_folder comes last and has a default, so only a row that names a folder has to give it.
struct options_case {
    std::vector<const char*> args;  // after the program's name
    command what;
    bool force;
    const char* check_file;
    // Null when nothing is refused, otherwise the text of the argument that was refused.
    const char* refused;
    const char* status_folder = ".";
};

// A refused command line must leave the other fields at their defaults: "--status a b" reports "b"
// and keeps the folder ".", and "--force --help" keeps force false. After --check or --status one
// argument is taken as a path, but "--force" in that place is refused rather than used as a name.
// Options match by exact case, and a bare file name without a verb is refused.
TEST(parse_options, takes_one_verb_and_refuses_the_first_argument_that_does_not_fit) {
    // clang-format off
    const options_case rows[] = {
        {{},                                command::run,         false, "KORVANE.INI", nullptr},
        {{"--force"},                       command::run,         true,  "KORVANE.INI", nullptr},
        {{"--help"},                        command::help,        false, "KORVANE.INI", nullptr},
        {{"--version"},                     command::version,     false, "KORVANE.INI", nullptr},
        {{"--query"},                       command::query,       false, "KORVANE.INI", nullptr},
        {{"--query", "x"},                  command::usage_error, false, "KORVANE.INI", "x"},
        {{"--check"},                       command::check,       false, "KORVANE.INI", nullptr},
        {{"--check", "/etc/k/KORVANE.INI"}, command::check,       false, "/etc/k/KORVANE.INI", nullptr},
        {{"--status"},                      command::status,      false, "KORVANE.INI", nullptr},
        {{"--status", "/var/lib/korvane"},  command::status,      false, "KORVANE.INI", nullptr, "/var/lib/korvane"},
        {{"--status", "--force"},           command::usage_error, false, "KORVANE.INI", "--force"},
        {{"--status", "a", "b"},            command::usage_error, false, "KORVANE.INI", "b"},
        {{"--check", "--force"},            command::usage_error, false, "KORVANE.INI", "--force"},
        {{"--check", "a", "b"},             command::usage_error, false, "KORVANE.INI", "b"},
        {{"--force", "--help"},             command::usage_error, false, "KORVANE.INI", "--help"},
        {{"--help", "x"},                   command::usage_error, false, "KORVANE.INI", "x"},
        {{"-h"},                            command::usage_error, false, "KORVANE.INI", "-h"},
        {{"--Force"},                       command::usage_error, false, "KORVANE.INI", "--Force"},
        {{"KORVANE.INI"},                   command::usage_error, false, "KORVANE.INI", "KORVANE.INI"},
        {{""},                              command::usage_error, false, "KORVANE.INI", ""},
    };
    // clang-format on
    for (const options_case& row : rows) {
        // Built as main receives it: program name, arguments, then a null that argc leaves out.
        // For "--check a b" the vector holds five entries and argc is 4.
        std::vector<const char*> argv = {"korvane"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        // The joined arguments name the row in a failure message.
        std::string shown;
        for (const char* a : row.args) shown += std::string(" ") + a;
        SCOPED_TRACE(shown);
        argv.push_back(nullptr);
        const options got = parse_options(int(argv.size() - 1), argv.data());
        EXPECT_EQ(row.what, got.what);
        EXPECT_EQ(row.force, got.force);
        // Paths are compared as text, since the parser may return a pointer other than the row's.
        EXPECT_STREQ(row.check_file, got.check_file);
        EXPECT_STREQ(row.status_folder, got.status_folder);
        if (row.refused == nullptr)
            EXPECT_EQ(nullptr, got.refused);
        else
            EXPECT_STREQ(row.refused, got.refused);
    }
}

}  // namespace
