#include "web/extract.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "agent/settings.h"
#include "agent/base/state.h"
#include "agent/base/text.h"
#include "platform/hooks.h"
#include "tests/support/clocks.h"
#include "tests/support/log_texts.h"
#include "tests/support/scratch.h"

namespace {

struct ip_case {
    const char* page;
    const char* address;  // empty: the page holds no usable quad
    friend void PrintTo(const ip_case& row, std::ostream* out) { *out << '"' << row.page << '"'; }
};

// One page read whole, as transact reads it: LASTIP.TXT is written at its end.
void read_page(std::initializer_list<const char*> pieces) {
    begin_echo_page();
    for (const char* piece : pieces) extract_ip(piece);
    end_echo_page();
}

class extract_ip_test : public testing::TestWithParam<ip_case> {
protected:
    extract_ip_test() { agent.record_on_disk = true; }
    scratch_dir dir;  // a fresh folder, so LASTIP.TXT lands in it
    fixed_wall_clock clock{0};
    log_capture log{0};
};

TEST_P(extract_ip_test, takes_the_first_dotted_quad) {
    const ip_case& row = GetParam();
    copy_cut(agent.current_ip, "untouched");
    dir.write("LASTIP.TXT", "192.0.2.9\n");

    read_page({row.page});

    if (row.address[0] == '\0') {
        EXPECT_STREQ("untouched", agent.current_ip.data());
        EXPECT_EQ("", log.text());
        EXPECT_EQ("192.0.2.9\n", dir.read("LASTIP.TXT"));
        return;
    }
    EXPECT_STREQ(row.address, agent.current_ip.data());
    EXPECT_EQ(log_stamp(0) + "IP Address = " + row.address + "\n", log.text());
    EXPECT_EQ(std::string(row.address) + "\n", dir.read("LASTIP.TXT"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(pages, extract_ip_test, testing::Values(
    ip_case{"<p>Current IP Address: 198.51.100.23</p>\r\n", "198.51.100.23"},
    ip_case{"010.001.000.255", "10.1.0.255"},
    ip_case{"x10.0.0.1y", "10.0.0.1"},
    ip_case{"1.2.3.4.5", "1.2.3.4"},
    ip_case{"1..2.3.4.5", "2.3.4.5"},
    ip_case{"HTTP/1.0 server 1.2.3 says 203.0.113.7", "203.0.113.7"},
    ip_case{"9.8.7.6 then 5.5.5.5", "9.8.7.6"},
    // No host's address: "this network", multicast, reserved and broadcast are passed over
    // and the scan goes on; private ranges and loopback are taken.
    ip_case{"0.0.0.0 224.0.0.1 239.255.255.250 240.0.0.1 255.255.255.255 198.51.100.23",
            "198.51.100.23"},
    ip_case{"0.1.2.3", ""},
    ip_case{"255.255.255.255", ""},
    ip_case{"223.255.255.255", "223.255.255.255"},
    ip_case{"1.0.0.0", "1.0.0.0"},
    ip_case{"10.0.0.7 192.168.1.1", "10.0.0.7"},
    ip_case{"127.0.0.1", "127.0.0.1"},
    // A byte of 128..255 is no digit and no dot.
    ip_case{"\xb2" "1.2\xff.3.4.5.6", "3.4.5.6"},
    // A group above 255 is passed over; the scan starts afresh after the byte ending it.
    ip_case{"300.1.2.3.4", "1.2.3.4"},
    ip_case{"1.256.2.3", ""},
    ip_case{"1.2.3.999 or 4.3.2.1", "4.3.2.1"},
    ip_case{"1.2.3.4567.5.6.7.8", "5.6.7.8"},
    ip_case{"1.2.3.1000", ""},
    // The whole group counts, however long: leading zeros hide nothing, and no run overflows.
    ip_case{"0000000000223.1.1.1", "223.1.1.1"},
    ip_case{"1.2.3.00000000256 9.9.9.9", "9.9.9.9"},
    ip_case{"99999999999999999999999.7.7.7.7", "7.7.7.7"},
    ip_case{"version 1.2.3", ""},
    ip_case{"1.2.3.", ""},
    ip_case{"", ""},
    ip_case{"no digits . . . here", ""}));
// clang-format on

class extract_ip_file : public testing::Test {
protected:
    extract_ip_file() { agent.record_on_disk = true; }
    scratch_dir dir;
    fixed_wall_clock clock{0};
    log_capture log{0};
};

// The folder refuses LASTIP.TXT (a folder of that name stands in its place, which holds even
// for root), or a FIFO without a reader stands there, whose blocking open would never return:
// the address and its line still stand, and nothing is reported.
TEST_F(extract_ip_file, unwritable_file_changes_nothing_else) {
    const std::string name = dir.path() + "/LASTIP.TXT";
    struct row {
        const char* kind;
        int (*make)(const std::string& path);
    };
    const row rows[] = {
        {"folder", [](const std::string& path) { return mkdir(path.c_str(), 0700); }},
        {"fifo", [](const std::string& path) { return mkfifo(path.c_str(), 0600); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.kind);
        ASSERT_EQ(0, r.make(name));
        const std::string before = log.text();
        read_page({"Current IP Address: 198.51.100.23"});
        EXPECT_STREQ("198.51.100.23", agent.current_ip.data());
        EXPECT_EQ(before + log_stamp(0) + "IP Address = 198.51.100.23\n", log.text());
        ASSERT_EQ(0, remove(name.c_str()));
    }
}

// What this writes is what the next start loads as the last address.
TEST_F(extract_ip_file, next_start_reads_the_address_back) {
    dir.write("KORVANE.INI", "QELNAME: host.example.org\nEMAIL: user@example.org\nQELKEY: k\n");
    read_page({"<body>Current IP Address: 198.51.100.23</body>"});
    EXPECT_EQ("198.51.100.23\n", dir.read("LASTIP.TXT"));

    testing::internal::CaptureStdout();
    const int loaded = read_ini();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(1, loaded);
    EXPECT_STREQ("198.51.100.23", agent.last_ip.data());
}

// Each piece of a page is scanned alone: a later quad replaces the earlier one, and a quad
// split across two pieces is never found.
TEST_F(extract_ip_file, each_piece_stands_alone) {
    read_page({"first 192.0.2.1\n", "198.51.", "100.23\n", "then 203.0.113.5\n"});
    EXPECT_STREQ("203.0.113.5", agent.current_ip.data());
    EXPECT_EQ("203.0.113.5\n", dir.read("LASTIP.TXT"));
    EXPECT_EQ(log_stamp(0) + "IP Address = 192.0.2.1\n" + log_stamp(0) +
                  "IP Address = 203.0.113.5\n",
              log.text());
}

// A page of many address lines: the first 16 logged, one line for the rest, and LASTIP.TXT
// written once, at the end, with the last address.
TEST_F(extract_ip_file, a_long_page_logs_a_few_and_writes_once) {
    begin_echo_page();
    for (int i = 0; i < 1000; ++i) extract_ip(i % 2 == 0 ? "192.0.2.1\n" : "192.0.2.2\n");
    EXPECT_FALSE(dir.exists("LASTIP.TXT"));
    end_echo_page();
    EXPECT_EQ("192.0.2.2\n", dir.read("LASTIP.TXT"));
    std::string expected;
    for (int i = 0; i < 16; ++i)
        expected +=
            log_stamp(0) + "IP Address = " + (i % 2 == 0 ? "192.0.2.1" : "192.0.2.2") + "\n";
    expected += log_stamp(0) + "984 more \"IP Address\" lines of this page not logged.\n";
    EXPECT_EQ(expected, log.text());
}

// Without ACCEPTED.TXT (a folder where it could not be made) LASTIP.TXT is left as it is: the
// next start would take it for an earlier version's accepted address.
TEST_F(extract_ip_file, no_record_no_lastip) {
    agent.record_on_disk = false;
    read_page({"198.51.100.23"});
    EXPECT_STREQ("198.51.100.23", agent.current_ip.data());
    EXPECT_FALSE(dir.exists("LASTIP.TXT"));
}

}  // namespace
