#include "web/transfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "agent/base/state.h"
#include "agent/base/text.h"
#include "tests/support/clocks.h"
#include "tests/support/fake_sockets.h"
#include "tests/support/log_texts.h"
#include "tests/support/scratch.h"
#include "web/connection.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

// The bytes of every hex dump in the log, read back from the hexadecimal columns.
std::vector<std::string> dumped_bytes(const std::string& log) {
    const std::string rule(73, '-');
    std::vector<std::string> dumps;
    bool inside = false;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line == rule) {
            if (!inside)
                dumps.emplace_back();
            inside = !inside;
            continue;
        }
        if (!inside)
            continue;
        for (size_t k = 0; k < 16 && 8 + 3 * k + 2 <= line.size(); ++k) {
            const std::string pair = line.substr(8 + 3 * k, 2);
            if (pair == "  ")
                break;
            dumps.back() += char(std::strtol(pair.c_str(), nullptr, 16));
        }
    }
    return dumps;
}

// The trace line's text for tag, from the first such line in the log.
std::string traced(const std::string& log, const std::string& tag) {
    const size_t at = log.find(" " + tag + " ");
    if (at == std::string::npos)
        return "<none>";
    const size_t from = at + tag.size() + 2;
    return log.substr(from, log.find('\n', from) - from);
}

class transfer_test : public testing::Test {
protected:
    transfer_test() { agent.socket_handle = s; }
    log_capture log{2};
    fake_sockets net;
    const int32_t s = net.open();
    const std::string socket_text = std::to_string(s);
};

// ---------------------------------------------------------------------------------------------
// soputs

TEST_F(transfer_test, partial_sends_go_on_each_with_a_fresh_watch) {
    net.script_sends({3, 4}, 0);
    ASSERT_EQ(1, soputs("GET / HTTP/1.0\r\n", 1));
    EXPECT_THAT(net.sends(), ElementsAre("GET", " / H", "TTP/1.0\r\n"));
    EXPECT_THAT(net.send_watch(), ElementsAre(30, 30, 30));
    EXPECT_EQ(0, agent.watchdog_seconds.load());
    EXPECT_THAT(log.text(), has_line("CREQ> GET / HTTP/1.0"));
    EXPECT_THAT(dumped_bytes(log.text()), ElementsAre("GET / HTTP/1.0\r\n"));
    EXPECT_EQ(s, agent.socket_handle.load());
}

TEST_F(transfer_test, a_failed_send_names_the_unsent_bytes_and_closes) {
    net.script_sends({10, -1}, 10054);
    EXPECT_EQ(0, soputs(std::string(50, 'x').c_str(), 0));
    EXPECT_THAT(log.text(), has_line("*** ERROR 10054 in soputs() sending 40 bytes to socket " +
                                     socket_text + "."));
    EXPECT_THAT(log.text(), Not(HasSubstr("CHDR>")));  // neither trace nor dump after a failure
    EXPECT_TRUE(dumped_bytes(log.text()).empty());
    EXPECT_FALSE(net.is_open(s));
    EXPECT_EQ(-1, agent.socket_handle.load());

    // The connection is gone, so the next text fails on its first send.
    EXPECT_EQ(0, soputs("Accept: */*\r\n", 0));
    EXPECT_THAT(log.text(), has_line("*** ERROR 10038 in soputs() sending 13 bytes to socket -1."));
}

TEST_F(transfer_test, a_send_that_takes_nothing_fails_instead_of_spinning) {
    net.script_sends({0}, 0);
    net.set_errno(10055);
    EXPECT_EQ(0, soputs("Accept: */*\r\n", 0));
    EXPECT_THAT(log.text(),
                HasSubstr("in soputs() sending 13 bytes to socket " + socket_text + "."));
    EXPECT_EQ(-1, agent.socket_handle.load());
}

// The empty text sends nothing; the blank line that ends a request is one send of 2 bytes.
// Either way the trace shows the bare tag and the dump holds exactly the text.
TEST_F(transfer_test, empty_and_blank_lines) {
    ASSERT_EQ(1, soputs("", 0));
    EXPECT_TRUE(net.send_watch().empty());
    ASSERT_EQ(1, soputs("\r\n", 0));
    EXPECT_THAT(net.sends(), ElementsAre("\r\n"));
    EXPECT_EQ(2, count_of(log.text(), " CHDR> \n"));
    EXPECT_THAT(dumped_bytes(log.text()), ElementsAre("", "\r\n"));
}

TEST_F(transfer_test, the_trace_shows_70_characters_and_the_dump_all) {
    std::string line = "GET /";
    for (int i = 0; line.size() < 100; ++i) line += char('a' + i % 26);
    line += " HTTP/1.0\r\n";
    ASSERT_EQ(1, soputs(line.c_str(), 1));
    EXPECT_EQ(line.substr(0, 70), traced(log.text(), "CREQ>"));
    EXPECT_THAT(dumped_bytes(log.text()), ElementsAre(line));
    EXPECT_EQ(line, net.sent());
}

// The key goes out in the clear but the trace and the dump show eight asterisks in its place,
// in the form the cycle sends it (percent-encoded) and, to be safe, in plain form.
struct mask_case {
    const char* key;
    const char* text;
    const char* shown;
};

class soputs_mask : public transfer_test, public testing::WithParamInterface<mask_case> {};

TEST_P(soputs_mask, hides_the_key_in_trace_and_dump_only) {
    copy_cut(agent.account_key, GetParam().key);
    ASSERT_EQ(1, soputs(GetParam().text, 1));
    EXPECT_EQ(GetParam().text, net.sent());
    EXPECT_THAT(dumped_bytes(log.text()), ElementsAre(GetParam().shown));
    std::string trace = GetParam().shown;
    trace = trace.substr(0, trace.find_last_not_of("\r\n") + 1).substr(0, 70);
    EXPECT_EQ(trace, traced(log.text(), "CREQ>"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(table, soputs_mask, testing::Values(
    mask_case{"s3cr3t",
              "GET /webclient/qelperl.html?qelname=h.example&email=a@b&qelkey=s3cr3t&ipaddress=1.2.3.4 HTTP/1.0\r\n",
              "GET /webclient/qelperl.html?qelname=h.example&email=a@b&qelkey=********&ipaddress=1.2.3.4 HTTP/1.0\r\n"},
    mask_case{"p@ss w&rd%=",
              "GET /u?qelkey=p@ss%20w%26rd%25%3D&system=x HTTP/1.0\r\n",
              "GET /u?qelkey=********&system=x HTTP/1.0\r\n"},
    mask_case{"p@ss w&rd", "GET /u?qelkey=p@ss w&rd HTTP/1.0\r\n", "GET /u?qelkey=******** HTTP/1.0\r\n"},
    mask_case{"k", "GET /u?qelkey=k&qelkey=k HTTP/1.0\r\n", "GET /u?qelkey=********&qelkey=******** HTTP/1.0\r\n"},
    mask_case{"0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEF",
              "GET /?qelkey=0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEF HTTP/1.0\r\n",
              "GET /?qelkey=******** HTTP/1.0\r\n"},
    mask_case{"s3cr3t", "GET /?qelkey=other&email=s3cr3t HTTP/1.0\r\n", "GET /?qelkey=other&email=s3cr3t HTTP/1.0\r\n"},
    mask_case{"", "GET /?qelkey=&x=1 HTTP/1.0\r\n", "GET /?qelkey=&x=1 HTTP/1.0\r\n"}));
// clang-format on

// ---------------------------------------------------------------------------------------------
// sogets and sogetc

TEST_F(transfer_test, lines_come_back_whole_across_receives) {
    net.script_recvs({"HT", std::string("TP/1.1 200 OK\r\nA\0b\nlast", 23), 0});
    char line[2048];
    EXPECT_EQ(17, sogets(line, sizeof line));  // 15 characters, CR and LF
    EXPECT_STREQ("HTTP/1.1 200 OK\r\n", line);
    EXPECT_EQ(2, net.recv_calls());
    EXPECT_EQ(4, sogets(line, sizeof line));  // a zero byte is stored and counted
    EXPECT_EQ(std::string("A\0b\n", 4), std::string(line, 4));
    EXPECT_EQ(2, net.recv_calls());           // served from the buffer
    EXPECT_EQ(4, sogets(line, sizeof line));  // the last line, cut off by the close
    EXPECT_STREQ("last", line);
    EXPECT_EQ(-1, agent.socket_handle.load());
    EXPECT_EQ(-1, sogets(line, sizeof line));
    EXPECT_STREQ("", line);
    EXPECT_THAT(net.recv_watch(), ElementsAre(30, 30, 30));
}

TEST_F(transfer_test, a_close_after_a_line_ends_the_data_once) {
    net.script_recvs({"HTTP/1.0 200 OK\r\n", 0});
    char line[2048];
    EXPECT_EQ(17, sogets(line, sizeof line));
    EXPECT_EQ(-1, sogets(line, sizeof line));
    EXPECT_EQ(1, count_of(log.text(), " Zero bytes received in sogetc().\n"));
    const std::string before = log.text();
    EXPECT_EQ(-1, sogets(line, sizeof line));
    EXPECT_EQ(-1, sogetc());
    EXPECT_EQ(before, log.text());  // silent once closed
    EXPECT_EQ(2, net.recv_calls());
    EXPECT_EQ(1, net.closes());
}

TEST_F(transfer_test, bytes_above_127_stay_positive) {
    net.script_recvs({std::string("\x80\xff\x00\x7f", 4)});
    EXPECT_EQ(128, sogetc());
    EXPECT_EQ(255, sogetc());
    EXPECT_EQ(0, sogetc());
    EXPECT_EQ(127, sogetc());
}

// A line longer than the buffer comes in pieces, and the byte fetched when the buffer filled
// opens the next piece, even when it was the first byte of a fresh receive.
TEST_F(transfer_test, a_full_buffer_keeps_the_next_byte) {
    net.script_recvs({"abcdefg\n", std::string(2047, 'a'), "XYZ\n", 0});
    char small[4];
    EXPECT_EQ(3, sogets(small, sizeof small));
    EXPECT_STREQ("abc", small);
    EXPECT_EQ(3, sogets(small, sizeof small));
    EXPECT_STREQ("def", small);
    EXPECT_EQ(2, sogets(small, sizeof small));
    EXPECT_STREQ("g\n", small);
    char line[2048];
    EXPECT_EQ(2047, sogets(line, sizeof line));
    EXPECT_EQ(std::string(2047, 'a'), line);
    EXPECT_EQ(4, sogets(line, sizeof line));
    EXPECT_STREQ("XYZ\n", line);
}

// A counted read copies runs out of the buffer but receives exactly when a byte at a time
// would: no receive ahead of need, and one cut short by the close reports 0 once closed.
TEST_F(transfer_test, counted_reads_receive_only_when_the_buffer_is_empty) {
    net.script_recvs({"ab", "cdef", std::string("g\0h", 3), 0});
    unsigned char block[8] = {};
    EXPECT_EQ(1, sogetn(block, 5));
    EXPECT_EQ("abcde", std::string(reinterpret_cast<char*>(block), 5));
    EXPECT_EQ(2, net.recv_calls());
    EXPECT_EQ(1, sogetn(block, 1));  // served from the buffer
    EXPECT_EQ('f', block[0]);
    EXPECT_EQ(2, net.recv_calls());
    EXPECT_EQ(1, sogetn(block, 0));
    EXPECT_EQ(2, net.recv_calls());
    EXPECT_EQ(0, sogetn(block, 4));  // three bytes, then the close
    EXPECT_EQ(std::string("g\0h", 3), std::string(reinterpret_cast<char*>(block), 3));
    EXPECT_EQ(-1, agent.socket_handle.load());
    EXPECT_EQ(1, count_of(log.text(), " Zero bytes received in sogetc().\n"));
    EXPECT_EQ(0, sogetn(block, 1));
    EXPECT_EQ(4, net.recv_calls());
}

TEST_F(transfer_test, no_connection_clears_the_buffer) {
    agent.socket_handle = -1;
    char line[16];
    std::fill(std::begin(line), std::end(line), 'x');
    EXPECT_EQ(-1, sogets(line, sizeof line));
    for (char c : line) EXPECT_EQ('\0', c);
    EXPECT_EQ(-1, sogetc());
    EXPECT_EQ(0, net.recv_calls());
    EXPECT_EQ("", log.text());
}

// How the data ends, and at which level each end is told.
struct end_case {
    recv_step step;
    const char* line;  // "{s}" stands for the socket number
    int32_t level;
};

class receive_end : public testing::TestWithParam<end_case> {};

TEST_P(receive_end, closes_and_logs_at_its_level) {
    for (int32_t verbose : {0, 1}) {
        SCOPED_TRACE(verbose);
        log_capture log{verbose};
        fake_sockets net;
        agent.socket_handle = net.open();
        std::string line = GetParam().line;
        if (const size_t at = line.find("{s}"); at != std::string::npos)
            line.replace(at, 3, std::to_string(agent.socket_handle.load()));
        net.script_recvs({"ab", GetParam().step});

        EXPECT_EQ('a', sogetc());
        EXPECT_EQ('b', sogetc());
        EXPECT_EQ(-1, sogetc());
        EXPECT_EQ(-1, agent.socket_handle.load());
        EXPECT_EQ(1, net.closes());
        if (verbose >= GetParam().level)
            EXPECT_THAT(log.text(), has_line(line));
        else
            EXPECT_EQ("", log.text());
    }
}

INSTANTIATE_TEST_SUITE_P(
    table, receive_end,
    testing::Values(end_case{0, "Zero bytes received in sogetc().", 1},
                    end_case{10054, "Connection closed by server.", 1},
                    end_case{10060, "*** ERROR 10060 in sogetc() reading socket {s}.", 0},
                    end_case{10004, "*** ERROR 10004 in sogetc() reading socket {s}.", 0}));

// ---------------------------------------------------------------------------------------------
// The limit on a whole exchange, with the clock faked.

class sogetc_limit : public transfer_test {
protected:
    manual_monotonic_clock clock;
};

// The receive is watched for 30 seconds or for what is left of the exchange, rounded up, and
// never for less than 2: a one-second watch could run out before the receive had begun.
TEST_F(sogetc_limit, the_watch_never_outlasts_the_exchange) {
    const int64_t lefts[] = {120000, 29001, 29000, 5500, 1500, 1};
    std::vector<recv_step> steps(std::size(lefts), "x");
    net.script_recvs(steps);
    for (int64_t left : lefts) {
        agent.exchange_deadline_ms = clock.now() + left;
        EXPECT_EQ('x', sogetc());
    }
    EXPECT_THAT(net.recv_watch(), ElementsAre(30, 30, 29, 6, 2, 2));
}

// A peer that drips a byte every 20 seconds is cut off once 120 seconds have gone by; the
// line read so far is still returned.
TEST_F(sogetc_limit, a_dripping_peer_is_cut_off) {
    net.add_service("www-http", "tcp", 80);
    ASSERT_EQ(1, connect_socket("127.0.0.1", 0));  // which starts the exchange's clock
    const int32_t conn = agent.socket_handle.load();
    net.script_recvs({"H", "T", "T", "P", "/", "1", ".", "0"});
    net.during_call = [&] { clock.advance(20000); };

    char line[2048];
    EXPECT_EQ(6, sogets(line, sizeof line));
    EXPECT_STREQ("HTTP/1", line);
    EXPECT_EQ(6, net.recv_calls());
    EXPECT_THAT(log.text(), has_line("*** ERROR - Reply on socket " + std::to_string(conn) +
                                     " not complete after 120 seconds."));
    EXPECT_FALSE(net.is_open(conn));
    EXPECT_EQ(-1, agent.socket_handle.load());
    EXPECT_EQ(-1, sogets(line, sizeof line));
}

// When the shortened watch fires, the limit is what ended the reply and the line says so;
// a full watch firing early in the exchange is the ordinary receive error.
TEST_F(sogetc_limit, a_watch_that_fires_is_told_by_what_set_it) {
    struct row {
        int64_t left_ms;
        int ticks;
        const char* line;
    };
    const row rows[] = {
        {5000, 5, "*** ERROR - Reply on socket {s} not complete after 120 seconds."},
        {100000, 30, "*** ERROR 10004 in sogetc() reading socket {s}."}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.left_ms);
        agent.socket_handle = net.open();
        const std::string conn = std::to_string(agent.socket_handle.load());
        agent.exchange_deadline_ms = clock.now() + r.left_ms;
        net.during_call = [&] {
            for (int i = 0; i < r.ticks; ++i) {
                watchdog_tick();
                clock.advance(1000);
            }
        };
        const std::string before = log.text();
        EXPECT_EQ(-1, sogetc());
        const std::string added = log.text().substr(before.size());
        std::string expected = r.line;
        expected.replace(expected.find("{s}"), 3, conn);
        EXPECT_THAT(added, has_line(expected));
        EXPECT_THAT(added, has_line("*** ERROR - Timed out operation on socket " + conn + "."));
        EXPECT_EQ(2, count_of(added, " *** ERROR "));  // the monitor's and the reader's
        EXPECT_EQ(-1, agent.socket_handle.load());
    }
}

}  // namespace
