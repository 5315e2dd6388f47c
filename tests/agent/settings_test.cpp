#include "agent/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "agent/base/log.h"
#include "agent/base/state.h"
#include "agent/base/text.h"
#include "tests/support/clocks.h"
#include "tests/support/scratch.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// 07:08:09 UTC on that day. The stamp below is the same moment as it begins a log line, with the
// day padded to two places and a blank at the end.
constexpr std::time_t march_5_2024 = 1709622489;
const std::string stamp = "Tue Mar  5 07:08:09 2024 ";

TEST(parse_ini_line, splits_folds_and_cuts) {
    struct row {
        std::string line;
        // Both sizes count the terminating zero, so at most size - 1 characters are kept: 64
        // leaves 63 of the 70 k's, and 4 leaves 3.
        int32_t key_size;
        int32_t value_size;
        std::string key;
        std::string value;
    };
    const std::string k70(70, 'k');
    const std::string v130(130, 'v');
    const row rows[] = {
        {"QELNAME: myhost", 64, 128, "QELNAME", "myhost"},
        {" \tqelName \t:\t my   host  \r\n", 64, 128, "QELNAME", "my host"},
        {"QEL  NAME: x", 64, 128, "QEL NAME", "x"},
        {"Email: MixedCase", 64, 128, "EMAIL", "MixedCase"},  // the value keeps its case
        {"EMAIL: a:b", 64, 128, "EMAIL", "a:b"},
        {"EMAIL::b", 64, 128, "EMAIL", ":b"},  // a second colon starts the value
        {"EMAIL: a;b", 64, 128, "EMAIL", "a"},
        {"EMAIL; : b", 64, 128, "EMAIL", ""},
        {"; QELNAME: x", 64, 128, "", ""},
        {"no colon here", 64, 128, "NO COLON HERE", ""},
        {"", 64, 128, "", ""},
        {"PERIOD:", 64, 128, "PERIOD", ""},
        {"PERIOD: 12 hours", 64, 128, "PERIOD", "12 hours"},
        // Bytes 127 and 128..255 are blanks; they never reach a buffer.
        {"EMAIL: M\xfcller", 64, 128, "EMAIL", "M ller"},
        {"\x80QELNAME\xff:\x7fx\x7f", 64, 128, "QELNAME", "x"},
        {k70 + ":x", 64, 128, std::string(63, 'K'), "x"},
        {"V:" + v130, 64, 128, "V", std::string(127, 'v')},
        // With one place left the blank is kept and the character dropped.
        {"AB C:x y", 4, 4, "AB ", "x y"},
        {"K:ab cd", 64, 4, "K", "ab "},
        {"QELNAME:x", 1, 128, "", "x"},
        {"QELNAME:x", 64, 1, "QELNAME", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.line));
        // Larger than the biggest size passed, 128, so the byte just past the stated size can be
        // read and must still hold the '#' fill.
        std::array<char, 200> key;
        std::array<char, 200> value;
        key.fill('#');
        value.fill('#');
        parse_ini_line(r.line.c_str(), key.data(), r.key_size, value.data(), r.value_size);
        EXPECT_EQ(r.key, std::string(key.data()));
        EXPECT_EQ(r.value, std::string(value.data()));
        // Cleared over the whole size given, and not a byte beyond it.
        EXPECT_EQ(std::string(size_t(r.key_size) - r.key.size(), '\0'),
                  std::string(key.data() + r.key.size(), size_t(r.key_size) - r.key.size()));
        EXPECT_EQ('#', key[size_t(r.key_size)]);
        EXPECT_EQ('#', value[size_t(r.value_size)]);
    }
}

// Five calls, each with one bad argument, share the two buffers, so a write by any of them shows
// at the end. A good buffer must stay as it was even when the other one is missing or has no room.
TEST(parse_ini_line, missing_buffers_or_sizes_below_1_leave_everything_untouched) {
    std::array<char, 8> key;
    std::array<char, 8> value;
    key.fill('#');
    value.fill('#');
    parse_ini_line(nullptr, key.data(), 8, value.data(), 8);
    parse_ini_line("A:b", nullptr, 8, value.data(), 8);
    parse_ini_line("A:b", key.data(), 8, nullptr, 8);
    parse_ini_line("A:b", key.data(), 0, value.data(), 8);
    parse_ini_line("A:b", key.data(), 8, value.data(), -1);
    EXPECT_EQ(std::string(8, '#'), std::string(key.data(), key.size()));
    EXPECT_EQ(std::string(8, '#'), std::string(value.data(), value.size()));
}

// A fresh folder for KORVANE.INI and LASTIP.TXT, the log in a file and a fixed clock.
class read_ini_test : public testing::Test {
protected:
    // Runs read_ini with the console captured; the console text goes to `console`.
    int load() {
        testing::internal::CaptureStdout();
        const int result = read_ini();
        console = testing::internal::GetCapturedStdout();
        return result;
    }

    // The three required keys and nothing else; the closing line end lets a test append further
    // lines.
    static constexpr const char* complete =
        "QELNAME: host.example.org\nEMAIL: user@example.org\nQELKEY: topsecret\n";

    // Tests write files through dir but also make and remove them by bare name, as in
    // std::remove("LASTIP.TXT"), so this folder has to be the working directory while a test runs.
    scratch_dir dir;
    fixed_wall_clock clock{march_5_2024};
    log_capture log{0};
    std::string console;
};

TEST_F(read_ini_test, missing_file_is_reported_and_every_field_reset) {
    // These fields get values unlike their defaults, so the checks after the load prove a reset.
    agent.run_flag = 0;
    agent.socket_handle = 9;
    agent.watchdog_seconds = 3;
    agent.period_hours = 99;
    agent.verbose = 5;
    agent.monitor_tid = 4;
    agent.recv_fill = 10;
    agent.recv_pos = 5;
    // Far beyond the 10 bytes that recv_fill claims, so the clearing must reach past the filled
    // part.
    agent.recv_buffer[4095] = 1;
    copy_cut(agent.host_name, "old");
    copy_cut(agent.current_ip, "1.1.1.1");
    // A readable address file, so an empty last_ip afterwards means that the failed load never
    // took it in.
    dir.write("LASTIP.TXT", "192.0.2.1\r\n");

    EXPECT_EQ(0, load());
    const std::string line = stamp + "*** ERROR - \"KORVANE.INI\" file not found.\n";
    EXPECT_EQ(line, log.text());
    EXPECT_EQ(line, console);
    EXPECT_EQ(1, agent.run_flag.load());
    EXPECT_EQ(-1, agent.socket_handle.load());
    EXPECT_EQ(0, agent.watchdog_seconds.load());
    EXPECT_EQ(6, agent.period_hours);
    EXPECT_EQ(0, agent.verbose);
    EXPECT_EQ(-1, agent.monitor_tid);
    EXPECT_EQ(0, agent.recv_fill);
    EXPECT_EQ(0, agent.recv_pos);
    EXPECT_EQ(0, agent.recv_buffer[4095]);
    EXPECT_STREQ("", agent.host_name.data());
    EXPECT_STREQ("", agent.current_ip.data());
    EXPECT_STREQ("", agent.last_ip.data());  // not read after a failure
    EXPECT_NE(nullptr, agent.log_stream);    // the log is main's, not touched
}

TEST_F(read_ini_test, loads_a_file_with_comments_repeats_and_noise_in_either_line_end) {
    // Keys fold to upper case and a later value replaces an earlier one unless it is empty. QEL
    // NAME keeps its inner blank and so is not a known key, while the run of blanks inside the
    // QELKEY value becomes a single one.
    const char* const lines[] = {
        "; settings",
        "qelname : first.example.org",
        "QELNAME:",  // empty: does not clear
        "  Email:\tuser@example.org  ; the account",
        "QELKEY: s3cr3t   key",
        "",
        "no colon",
        "UNKNOWN: 5",
        "QEL NAME: ignored",
        "QELNAME: second.example.org",
        "PERIOD: 12 hours",
    };
    for (const std::string eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(testing::PrintToString(eol));
        std::string ini;
        for (const char* line : lines) ini += line + eol;
        dir.write("KORVANE.INI", ini + "VERBOSE: 1");  // the last line without a line end
        EXPECT_EQ(1, load());
        EXPECT_STREQ("second.example.org", agent.host_name.data());
        EXPECT_STREQ("user@example.org", agent.email.data());
        EXPECT_STREQ("s3cr3t key", agent.account_key.data());
        EXPECT_EQ(12, agent.period_hours);
        EXPECT_EQ(1, agent.verbose);
        EXPECT_EQ("", console);
        EXPECT_EQ("", log.text());
    }
}

// Key, colon and blank take 9 characters, and 246 h's bring the first piece to exactly 255, so
// EMAIL opens the next piece and is parsed as a line. Of the 246 h's the host name keeps 127.
TEST_F(read_ini_test, reads_a_long_physical_line_in_pieces_of_255) {
    // The first piece ends inside the host name; the rest is a line of its own.
    dir.write("KORVANE.INI",
              "QELNAME: " + std::string(246, 'h') + "EMAIL: e@example.org\nQELKEY: k\n");
    EXPECT_EQ(1, load());
    EXPECT_EQ(std::string(127, 'h'), agent.host_name.data());
    EXPECT_STREQ("e@example.org", agent.email.data());
}

// Text after the number is ignored, text without a number gives 0, and a number out of range stops
// at the nearest int32_t limit. The empty row leaves PERIOD out and gets the default 6, which
// tells an absent key from a value without a number.
TEST_F(read_ini_test, period_and_verbose_take_the_leading_number) {
    struct row {
        const char* line;
        int32_t period;
    };
    // clang-format off
    const row rows[] = {
        {"PERIOD: 12 hours\n",   12},
        {"PERIOD: twelve\n",     0},
        {"PERIOD: -3\n",         -3},
        {"",                     6},
        {"PERIOD: 99999999999\n", INT32_MAX},
        {"period:\t+7\n",        7},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        dir.write("KORVANE.INI", std::string(complete) + r.line + "VERBOSE: -99999999999\n");
        EXPECT_EQ(1, load());
        EXPECT_EQ(r.period, agent.period_hours);
        EXPECT_EQ(INT32_MIN, agent.verbose);
    }
}

// The order is qelname, email, qelkey, and the first one missing ends the load. A key counts as
// missing when its line is absent, when its value is empty and when a semicolon turns the value
// into a comment, as in QELKEY: ;k.
TEST_F(read_ini_test, names_only_the_first_missing_required_text) {
    struct row {
        const char* ini;
        const char* error;
    };
    const char* const no_qelname = "*** ERROR - No \"qelname\" in \"KORVANE.INI\" file.";
    // clang-format off
    const row rows[] = {
        {"EMAIL: e\nQELKEY: k\n",                  no_qelname},
        {"QELKEY: k\n",                            no_qelname},  // email lacks too: one line
        {"QELNAME:\nEMAIL: e\nQELKEY: k\n",        no_qelname},
        {"QEL NAME: h\nEMAIL: e\nQELKEY: k\n",     no_qelname},
        {"QELNAME: h\nQELKEY: k\n",                "*** ERROR - No \"email\" in \"KORVANE.INI\" file."},
        {"QELNAME: h\nEMAIL: e\nQELKEY: ;k\n",     "*** ERROR - No \"qelkey\" in \"KORVANE.INI\" file."},
        {"",                                       no_qelname},
    };
    // clang-format on
    dir.write("LASTIP.TXT", "192.0.2.1\r\n");
    for (const row& r : rows) {
        SCOPED_TRACE(r.ini);
        const std::string before = log.text();
        dir.write("KORVANE.INI", r.ini);
        EXPECT_EQ(0, load());
        EXPECT_EQ(stamp + r.error + "\n", log.text().substr(before.size()));
        EXPECT_EQ(stamp + r.error + "\n", console);
        EXPECT_STREQ("", agent.last_ip.data());
    }
}

// The dump carries no time stamps. PERIOD: 0 shows as 0 rather than as the default, and the empty
// QELNAME at the end leaves h.example in place.
TEST_F(read_ini_test, verbose_2_dumps_the_settings_to_the_file_alone_before_the_checks) {
    dir.write("KORVANE.INI",
              "QELNAME: h.example\nEMAIL: e@example\nQELKEY: topsecret\nVERBOSE: 2\n"
              "PERIOD: 0\nQELNAME: \n");
    EXPECT_EQ(1, load());
    EXPECT_EQ(
        "Parsed KORVANE.INI Contents:\n"
        "   Qelname: h.example\n"
        "   Email: e@example\n"
        "   Qelkey: ********\n"
        "   Period: 0 hours\n"
        "   Verbose: 2\n",
        log.text());
    EXPECT_EQ("", console);

    // The dump comes before the check that fails, and shows the eight asterisks whatever the key.
    dir.write("KORVANE.INI", "QELKEY: x\nVERBOSE: 3\n");
    EXPECT_EQ(0, load());
    // The log still holds the dump of the first load, so just its end is compared.
    EXPECT_THAT(log.text(),
                testing::EndsWith("Parsed KORVANE.INI Contents:\n"
                                  "   Qelname: \n"
                                  "   Email: \n"
                                  "   Qelkey: ********\n"
                                  "   Period: 6 hours\n"
                                  "   Verbose: 3\n" +
                                  stamp + "*** ERROR - No \"qelname\" in \"KORVANE.INI\" file.\n"));
    EXPECT_THAT(console, Not(HasSubstr("Parsed")));
    EXPECT_THAT(log.text(), Not(HasSubstr("topsecret")));
}

TEST_F(read_ini_test, verbose_1_writes_no_dump) {
    dir.write("KORVANE.INI", std::string(complete) + "VERBOSE: 1\n");
    EXPECT_EQ(1, load());
    EXPECT_EQ("", log.text());
}

// A missing or empty file gives an empty address without a message, and the load still succeeds.
// Of 40 digits 31 are kept. After 30 digits the carriage return is character 31, inside the limit,
// and must be trimmed all the same.
TEST_F(read_ini_test, takes_the_first_line_of_lastip_trimmed_and_cut_to_31) {
    struct row {
        const char* file;  // null: no LASTIP.TXT
        const char* last_ip;
    };
    // clang-format off
    const row rows[] = {
        {"192.0.2.7\r\n",           "192.0.2.7"},
        {"192.0.2.7\n",             "192.0.2.7"},
        {"192.0.2.7",               "192.0.2.7"},
        {"10.0.0.1\r\n10.0.0.2\r\n", "10.0.0.1"},
        {"",                        ""},
        {nullptr,                   ""},
        {"1234567890123456789012345678901234567890\r\n", "1234567890123456789012345678901"},
        {"123456789012345678901234567890\r\n",           "123456789012345678901234567890"},
    };
    // clang-format on
    dir.write("KORVANE.INI", complete);
    for (const row& r : rows) {
        SCOPED_TRACE(r.file == nullptr ? "(none)" : r.file);
        // The row before may have left a file, and the null row needs there to be none. The result
        // is ignored because there may be nothing to remove.
        std::remove("LASTIP.TXT");
        std::remove("ACCEPTED.TXT");  // a folder from before the record, each time
        if (r.file != nullptr)
            dir.write("LASTIP.TXT", r.file);
        EXPECT_EQ(1, load());
        EXPECT_STREQ(r.last_ip, agent.last_ip.data());
        EXPECT_EQ("", console);
    }
    EXPECT_EQ("", log.text());
}

// A settings file that cannot be read stops the agent with a line that says so, never with a
// missing-key line for the half it read; a device such as /dev/null reads as an empty file, and
// gets no permission advice: its mode says nothing of the settings.
TEST_F(read_ini_test, a_file_that_cannot_be_read_is_said_as_such) {
    struct row {
        const char* kind;
        int (*make)();  // puts it in place of KORVANE.INI
        std::string line;
    };
    // The error numbers come from the platform's errno constants, so the expected text follows the
    // system. /dev/null reads without an error but gives no lines, so the load fails at the first
    // required key.
    const row rows[] = {
        {"folder", [] { return mkdir("KORVANE.INI", 0700); },
         "*** ERROR " + std::to_string(EISDIR) + " reading \"KORVANE.INI\"."},
        // Reading the start of a process's memory fails, the only I/O error a test can ask for.
        {"an I/O error", [] { return symlink("/proc/self/mem", "KORVANE.INI"); },
         "*** ERROR " + std::to_string(EIO) + " reading \"KORVANE.INI\"."},
        {"fifo", [] { return mkfifo("KORVANE.INI", 0600); },
         "*** ERROR - \"KORVANE.INI\" is a pipe or socket."},
        {"/dev/null", [] { return symlink("/dev/null", "KORVANE.INI"); },
         "*** ERROR - No \"qelname\" in \"KORVANE.INI\" file."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.kind);
        const std::string before = log.text();
        ASSERT_EQ(0, r.make());
        EXPECT_EQ(0, load());
        EXPECT_EQ(stamp + r.line + "\n", console);
        EXPECT_EQ(before + stamp + r.line + "\n", log.text());
        // Works for the folder as well as for the links, whose targets are not touched. A leftover
        // would make the next row's make() fail because the name exists.
        ASSERT_EQ(0, std::remove("KORVANE.INI"));
    }
}

// No descriptor left to open the file with: said as that, not as a missing file.
TEST_F(read_ini_test, no_descriptor_left_is_said_as_such) {
    dir.write("KORVANE.INI", complete);
    rlimit before{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &before));
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    const rlimit none_left{rlim_t(lowest_free), before.rlim_max};
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &none_left));
    const int result = read_ini();
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &before));
    EXPECT_EQ(0, result);
    EXPECT_EQ(stamp + "*** ERROR " + std::to_string(EMFILE) +
                  " opening \"KORVANE.INI\": too many open files.\n",
              log.text());
}

// A FIFO in place of LASTIP.TXT is said and passed over, without waiting for a writer.
TEST_F(read_ini_test, a_fifo_for_lastip_is_said_and_passed_over) {
    dir.write("KORVANE.INI", complete);
    ASSERT_EQ(0, mkfifo("LASTIP.TXT", 0600));
    // Nothing opens the other end of the FIFO, so a plain blocking open for reading would hang
    // here instead of failing.
    EXPECT_EQ(1, load());
    EXPECT_STREQ("", agent.last_ip.data());
    EXPECT_EQ(stamp + "** WARNING - \"LASTIP.TXT\" is a pipe or socket.\n", console);
}

// All three values are present, but together they make 260 characters, more than the 240 a request
// path may have. The load fails and leaves last_ip empty.
TEST_F(read_ini_test, refuses_settings_too_long_for_an_update_request) {
    dir.write("KORVANE.INI", "QELNAME: " + std::string(100, 'h') +
                                 "\nEMAIL: " + std::string(100, 'e') +
                                 "\nQELKEY: " + std::string(60, 'k') + "\n");
    dir.write("LASTIP.TXT", "192.0.2.1\r\n");
    EXPECT_EQ(0, load());
    const std::string line =
        stamp +
        "*** ERROR - \"qelname\", \"email\" and \"qelkey\" in \"KORVANE.INI\" are too long for an update request.\n";
    EXPECT_EQ(line, log.text());
    // The console gets the stamp and the first 53 characters of the message, the log the whole of
    // it. The other messages compared in these tests are shorter, so their console and log texts
    // are equal.
    EXPECT_EQ(line.substr(0, stamp.size() + 53) + "\n", console);
    EXPECT_STREQ("", agent.last_ip.data());
}

// A reload reads the file again only when it changed. Valid settings replace the running
// ones, and a changed host name makes the record count for nothing (so the update is sent);
// settings that would stop a start are refused with one warning, the running ones kept.
TEST_F(read_ini_test, a_reload_reads_a_changed_file_and_keeps_the_running_ones_if_it_would_not_start) {
    const auto replace = [&](const std::string& text) {  // a new file, as an editor leaves it
        dir.write("KORVANE.NEW", text);
        ASSERT_EQ(0, std::rename("KORVANE.NEW", "KORVANE.INI"));
    };
    const auto reload = [&] {
        testing::internal::CaptureStdout();
        const int result = reread_ini();
        console = testing::internal::GetCapturedStdout();
        return result;
    };
    dir.write("KORVANE.INI", std::string(complete) + "PERIOD: 2\n");
    dir.write("LASTIP.TXT", "192.0.2.1\r\n");
    dir.write("ACCEPTED.TXT", "192.0.2.1\nhost.example.org\nuser@example.org\n");
    ASSERT_EQ(1, load());
    ASSERT_STREQ("192.0.2.1", agent.last_ip.data());
    const std::string at_start = log.text();

    EXPECT_EQ(0, reload());
    EXPECT_EQ(at_start, log.text());

    replace("QELNAME: other.example.org\nEMAIL: user@example.org\nQELKEY: topsecret\nPERIOD: 3\n");
    EXPECT_EQ(1, reload());
    EXPECT_STREQ("other.example.org", agent.host_name.data());
    EXPECT_EQ(3, agent.period_hours);
    EXPECT_STREQ("", agent.last_ip.data());
    EXPECT_EQ(at_start + stamp + "Settings read again from \"KORVANE.INI\".\n", log.text());

    const std::string before_refusal = log.text();
    replace("QELNAME: third.example.org\nEMAIL: user@example.org\n; QELKEY:\nPERIOD: 5\n");
    EXPECT_EQ(-1, reload());
    EXPECT_STREQ("other.example.org", agent.host_name.data());
    EXPECT_STREQ("topsecret", agent.account_key.data());
    EXPECT_EQ(3, agent.period_hours);
    const std::string warning =
        stamp +
        "** WARNING - Settings not read again (No \"qelkey\" in \"KORVANE.INI\" file); the running ones go on.\n";
    EXPECT_EQ(before_refusal + warning, log.text());
    EXPECT_EQ(0, reload()) << "the same refused file is said once";

    // An echo server refused at a reload is said by its one warning too, the list kept.
    const std::string before_checkip = log.text();
    replace("QELNAME: other.example.org\nEMAIL: user@example.org\nQELKEY: topsecret\n"
            "PERIOD: 3\nCHECKIP: ip.example\n");
    EXPECT_EQ(-1, reload());
    EXPECT_EQ(before_checkip + stamp +
                  "** WARNING - Settings not read again (Echo server \"ip.example\" in "
                  "\"KORVANE.INI\" file: its name must contain \"checkip\"); the running ones go "
                  "on.\n",
              log.text());

    ASSERT_EQ(0, std::remove("KORVANE.INI"));
    EXPECT_EQ(-1, reload());
    EXPECT_THAT(log.text(), HasSubstr("** WARNING - Settings not read again (\"KORVANE.INI\" file not found); the running ones go on.\n"));
    EXPECT_STREQ("other.example.org", agent.host_name.data());
}

// Two disagreeing passes of one list, then a reload: the same list keeps its count and its
// first server; another list starts from its top with none, so its first disagreement is not
// taken for the third pass in a row that sends the first server's address.
TEST_F(read_ini_test, a_reload_with_other_echo_servers_counts_no_disagreement_of_the_old) {
    struct row {
        const char* checkip;
        int32_t first_echo, disagreements;
    };
    const row rows[] = {
        {"checkip.one.example checkip.two.example", 1, 2},
        {"checkip.one.example checkip.three.example", 0, 0},
        {"checkip.two.example checkip.one.example", 0, 0},
    };
    int period = 2;
    for (const row& r : rows) {
        SCOPED_TRACE(r.checkip);
        dir.write("KORVANE.INI", std::string(complete) +
                                     "CHECKIP: checkip.one.example checkip.two.example\n");
        ASSERT_EQ(1, load());
        agent.first_echo = 1;
        agent.disagreements = 2;
        dir.write("KORVANE.NEW", std::string(complete) + "PERIOD: " + std::to_string(++period) +
                                     "\nCHECKIP: " + r.checkip + "\n");
        ASSERT_EQ(0, std::rename("KORVANE.NEW", "KORVANE.INI"));
        testing::internal::CaptureStdout();
        EXPECT_EQ(1, reread_ini());
        (void)testing::internal::GetCapturedStdout();
        EXPECT_EQ(period, agent.period_hours);
        EXPECT_EQ(r.first_echo, agent.first_echo);
        EXPECT_EQ(r.disagreements, agent.disagreements);
    }
}

}  // namespace
