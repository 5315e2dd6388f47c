// The command line of the real agent binary: --help, --version, --check and a refused
// argument each print, end with their status and leave the folder as it was; none looks a
// name up or connects (the hosts file of the test knows no name, and nothing is listening).

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_program.h"
#include "tests/support/e2e_fixture.h"
#include "tests/support/etc_dir.h"
#include "tests/support/log_texts.h"
#include "tests/support/scratch.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

const std::string complete_ini =
    "QELNAME: home.qel.example\nEMAIL: me@mail.example\nQELKEY: s3cret-Key\nPERIOD: 6\n";

std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

class verbs_test : public testing::Test {
protected:
    // Runs the agent with args in the scratch folder, which holds only KORVANE.INI (mode
    // 0600 unless the test changes it), and checks that nothing was added to it.
    child_exit run(std::vector<std::string> args, std::string* out, std::string* err = nullptr) {
        const std::set<std::string> before = names_in(dir.path());
        child_program korvane(dir.path(), {etc.environment_entry()}, KORVANE_BINARY, args);
        EXPECT_TRUE(korvane.start());
        const child_exit end = korvane.wait(run_deadline);
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(before, names_in(dir.path())) << "files were created";
        *out = korvane.console();
        if (err != nullptr)
            *err = korvane.errors();
        return end;
    }

    void write_ini(const std::string& text, mode_t mode = 0600) {
        dir.write("KORVANE.INI", text);
        ASSERT_EQ(0, chmod((dir.path() + "/KORVANE.INI").c_str(), mode));
    }

    scratch_dir dir;
    etc_dir etc{80, {}};
};

TEST_F(verbs_test, help_names_every_option_on_stdout_with_status_0) {
    write_ini(complete_ini);
    std::string out, err;
    EXPECT_EQ(0, run({"--help"}, &out, &err).status);
    for (const char* option : {"--force", "--check [FILE]", "--help", "--version", "SIGUSR1",
                               "KORVANE.LOG", "LASTIP.TXT", "ACCEPTED.TXT", "KORVANE.LCK"})
        EXPECT_THAT(out, HasSubstr(option));
    EXPECT_EQ("", err);
}

TEST_F(verbs_test, version_gives_the_package_version_and_both_server_names) {
    write_ini(complete_ini);
    std::string out;
    EXPECT_EQ(0, run({"--version"}, &out).status);
    EXPECT_THAT(log_lines(out), ElementsAre("korvane " KORVANE_TEST_VERSION,
                                            "Sandovar 12 Dynamic DNS Agent, version 1.2",
                                            "echo server: " KORVANE_TEST_ECHO_HOST,
                                            "update server: " KORVANE_TEST_UPDATE_HOST));
}

TEST_F(verbs_test, any_other_argument_is_one_usage_line_on_stderr_and_status_2) {
    write_ini(complete_ini);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--frobnicate"},
                                               {"KORVANE.INI"},
                                               {"--force", "--help"},
                                               {"--bad\x1b[2J"},
                                               {"--bad\x9b"
                                                "2J"},
                                               {"--bad\xc2\x9b"
                                                "2J"}}) {
        SCOPED_TRACE(args.back());
        std::string out, err;
        EXPECT_EQ(2, run(args, &out, &err).status);
        EXPECT_EQ("", out);
        const std::vector<std::string> lines = log_lines(err);
        ASSERT_EQ(1u, lines.size()) << err;
        EXPECT_THAT(lines[0], HasSubstr("korvane: unrecognized argument \""));
        EXPECT_THAT(
            lines[0],
            HasSubstr("usage: korvane [--force | --check [FILE] | --status [FOLDER] | --help"));
        for (const char* control : {"\x1b", "\x9b"})  // CSI in its 7-bit and C1 forms
            EXPECT_THAT(lines[0], Not(HasSubstr(control)));
    }
}

// A good file, readable by others, with a one-pass PERIOD and the example's key: three
// warnings, the dump with the key masked, status 0.
TEST_F(verbs_test, check_of_a_file_that_would_run_warns_and_shows_the_settings) {
    write_ini(
        "QELNAME: home.qel.example\nEMAIL: me@mail.example\n"
        "QELKEY: replace-with-your-key\nPERIOD: 0\nVERBOSE: -1\n",
        0644);
    std::string out;
    EXPECT_EQ(0, run({"--check"}, &out).status);
    EXPECT_THAT(
        log_lines(out),
        ElementsAre(
            "Checking \"KORVANE.INI\"; nothing is sent.",
            "** WARNING - \"KORVANE.INI\" can be read by other users (mode 0644): chmod 600 KORVANE.INI.",
            "Parsed KORVANE.INI Contents:", "   Qelname: home.qel.example",
            "   Email: me@mail.example", "   Qelkey: ********", "   Period: 0 hours",
            "   Verbose: -1", "** WARNING - PERIOD below 1: the agent makes one pass and stops.",
            "** WARNING - \"qelkey\" is still the example's: write the account's key into KORVANE.INI.",
            "Check passed: the agent would run."));
}

// The broken files the start-up refuses: the same line the agent would write, naming FILE,
// a verdict, status 8. FILE after --check names a file elsewhere; a negative VERBOSE hides
// nothing here.
TEST_F(verbs_test, check_of_a_file_that_would_stop_gives_the_reason_and_status_8) {
    scratch_dir other;
    const std::string path = other.path() + "/KORVANE.INI";
    struct row {
        bool exists;
        std::string ini;
        std::string line;
    };
    const row rows[] = {
        {false, "", "*** ERROR - \"" + path + "\" file not found."},
        {true, "EMAIL: e\nQELKEY: k\nVERBOSE: -1\n",
         "*** ERROR - No \"qelname\" in \"" + path + "\" file."},
        {true, "QELNAME: h\nQELKEY: k\n", "*** ERROR - No \"email\" in \"" + path + "\" file."},
        {true, "QELNAME: h\nEMAIL: e\n; QELKEY: k\n",
         "*** ERROR - No \"qelkey\" in \"" + path + "\" file."},
        // A key not set is shown as not set, not as asterisks that stand for one.
        {true, "QELNAME: h\nEMAIL: e\n; QELKEY: k\n", "   Qelkey: (not set)"},
        {true,
         "QELNAME: " + std::string(100, 'h') + "\nEMAIL: " + std::string(100, 'e') +
             "\nQELKEY: " + std::string(60, 'k') + "\n",
         "*** ERROR - \"qelname\", \"email\" and \"qelkey\" in \"" + path +
             "\" are too long for an update request."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        std::remove(path.c_str());
        if (r.exists)
            other.write("KORVANE.INI", r.ini);
        std::string out;
        EXPECT_EQ(8, run({"--check", path}, &out).status);
        const std::vector<std::string> lines = log_lines(out);
        EXPECT_THAT(lines, testing::Contains(r.line));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ("Check failed: the agent would stop at start (status 8).", lines.back());
        EXPECT_EQ(r.exists ? std::set<std::string>{"KORVANE.INI"} : std::set<std::string>{},
                  names_in(other.path()));
    }
}

// What --check says of files that are not settings files: a device or a folder gets its own
// error alone, no permission advice; a name with control bytes is shown dotted, in every line.
TEST_F(verbs_test, check_names_odd_files_as_they_are_and_dotted) {
    scratch_dir other;
    const std::string folder = other.path() + "/KORVANE.INI";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    const std::string odd = other.path() + "/odd\x1b]0;title\x07.ini";
    other.write("odd\x1b]0;title\x07.ini", complete_ini);
    ASSERT_EQ(0, chmod(odd.c_str(), 0644));
    const std::string odd_shown = other.path() + "/odd.]0;title..ini";
    struct row {
        std::string file;
        int status;
        std::vector<std::string> lines;  // before the dump, or all when there is none
    };
    const row rows[] = {
        {"/dev/zero",
         8,
         {"Checking \"/dev/zero\"; nothing is sent.", "*** ERROR - \"/dev/zero\" is a device.",
          "Check failed: the agent would stop at start (status 8)."}},
        {folder,
         8,
         {"Checking \"" + folder + "\"; nothing is sent.",
          "*** ERROR 21 reading \"" + folder + "\".",
          "Check failed: the agent would stop at start (status 8)."}},
        {odd,
         0,
         {"Checking \"" + odd_shown + "\"; nothing is sent.",
          "** WARNING - \"" + odd_shown + "\" can be read by other users (mode 0644): chmod 600 " +
              odd_shown + "."}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        std::string out;
        EXPECT_EQ(r.status, run({"--check", r.file}, &out).status);
        std::vector<std::string> lines = log_lines(out);
        if (lines.size() > r.lines.size() && r.status == 0)
            lines.resize(r.lines.size());
        EXPECT_EQ(r.lines, lines);
        EXPECT_THAT(out, Not(HasSubstr("\x1b")));
    }
}

// Output that cannot be written (a full device) is a failure the status says.
TEST_F(verbs_test, output_that_cannot_be_written_gives_status_1) {
    write_ini(complete_ini);
    for (const char* option : {"--help", "--version", "--check"}) {
        SCOPED_TRACE(option);
        child_program korvane(
            dir.path(), {etc.environment_entry()}, "/bin/sh",
            {"-c", std::string("exec ") + KORVANE_BINARY + " " + option + " >/dev/full"});
        ASSERT_TRUE(korvane.start());
        EXPECT_EQ(1, korvane.wait(run_deadline).status);
    }
}

// A file that is there but cannot be opened is said with the reason, not as "not found"; the
// number is the processor's own (ELOOP is 90 on MIPS), the words the agent's C library's.
TEST_F(verbs_test, check_of_a_file_it_cannot_open_says_why) {
    scratch_dir other;
    const std::string path = other.path() + "/KORVANE.INI";
    ASSERT_EQ(0, symlink("KORVANE.INI", path.c_str()));  // a loop: ELOOP, even for root
    std::string out;
    EXPECT_EQ(8, run({"--check", path}, &out).status);
    EXPECT_THAT(log_lines(out),
                testing::Contains(testing::StartsWith("*** ERROR " + std::to_string(ELOOP) +
                                                      " opening \"" + path + "\": ")));
    if (geteuid() == 0)
        return;  // root reads a file of mode 000
    ASSERT_EQ(0, unlink(path.c_str()));
    other.write("KORVANE.INI", "QELNAME: h\n");
    ASSERT_EQ(0, chmod(path.c_str(), 0));
    EXPECT_EQ(8, run({"--check", path}, &out).status);
    EXPECT_THAT(log_lines(out),
                testing::Contains(testing::StartsWith("*** ERROR " + std::to_string(EACCES) +
                                                      " opening \"" + path + "\": ")));
}

TEST_F(verbs_test, check_never_shows_the_key) {
    write_ini(complete_ini + "VERBOSE: 2\n");
    std::string out;
    EXPECT_EQ(0, run({"--check"}, &out).status);
    EXPECT_THAT(out, Not(HasSubstr("s3cret")));
    EXPECT_THAT(out, HasSubstr("   Qelkey: ********\n"));
}

}  // namespace
