#include "web/transact.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "agent/base/state.h"
#include "agent/base/text.h"
#include "platform/hooks.h"
#include "tests/support/clocks.h"
#include "tests/support/etc_dir.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/fake_sockets.h"
#include "tests/support/hooks_guard.h"
#include "tests/support/log_texts.h"
#include "tests/support/scratch.h"

namespace {

using namespace fake_http;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr const char* update_host = "update.test";
constexpr const char* echo_host = "checkip.test";
constexpr const char* fixed_request_tail =
    "User-Agent: Author: Halvard Computer Systems; System: Sandovar 12 for eComStation and OS/2 "
    "Warp; Program: KORVANE 1.0\r\n"
    "Accept: */*\r\n"
    "Accept-Language: en-us,en;q=0.5\r\n"
    "Accept-Charset: ISO-8859-1,utf-8;q=0.7,*;q=0.7\r\n"
    "Connection: keep-alive\r\n"
    "\r\n";

// What the reply handling logged: the lines after the last request header sent.
std::vector<std::string> reply_lines(const std::string& log) {
    std::vector<std::string> all = log_texts(log);
    size_t from = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].rfind("CHDR> ", 0) == 0)
            from = i + 1;
    }
    return {all.begin() + long(from), all.end()};
}

// A loopback server for the test, and the hosts and services files that lead the agent to it.
class transact_test : public testing::Test {
protected:
    void serve(std::vector<script> scripts) {
        server = std::make_unique<fake_http_server>(std::move(scripts));
        etc = std::make_unique<etc_dir>(server->port(), names);
    }
    void answer(const std::string& reply) { serve({{read_request(), send_bytes(reply)}}); }

    void TearDown() override {
        if (agent.socket_handle.load() != -1)  // an exchange stopped with its connection open
            platform::soclose(agent.socket_handle.load());
        agent.socket_handle = -1;
        agent.run_flag = 1;
    }

    std::vector<std::string> names = {echo_host, update_host, "CheckIP.test"};
    scratch_dir dir;  // LASTIP.TXT lands here
    fixed_wall_clock clock{0};
    log_capture log{0};
    std::unique_ptr<fake_http_server> server;
    std::unique_ptr<etc_dir> etc;
};

TEST_F(transact_test, close_without_answer_gives_0_and_no_line) {
    serve({{read_request(), close_now()}});
    EXPECT_EQ(0, transact(update_host, "/"));
    EXPECT_EQ("", log.text());
    EXPECT_EQ(-1, agent.socket_handle.load());
}

TEST_F(transact_test, reset_without_answer_gives_0) {
    agent.verbose = 1;
    serve({{read_request(), send_reset()}});
    EXPECT_EQ(0, transact(update_host, "/"));
    EXPECT_THAT(reply_lines(log.text()), ElementsAre("Connection closed by server."));
    EXPECT_EQ(-1, agent.socket_handle.load());
}

TEST_F(transact_test, sends_the_eight_request_lines) {
    serve({{read_request(), close_now()}, {read_request(), close_now()}});
    (void)transact(update_host, "/webclient/qelperl.html?qelname=h.example&ipaddress=1.2.3.4");
    (void)transact(echo_host, "/");
    ASSERT_TRUE(server->wait_done(5000));
    EXPECT_THAT(
        server->requests(),
        ElementsAre(std::string("GET /webclient/qelperl.html?qelname=h.example&ipaddress="
                                "1.2.3.4 HTTP/1.0\r\nHost: update.test\r\n") +
                        fixed_request_tail,
                    std::string("GET / HTTP/1.0\r\nHost: checkip.test\r\n") + fixed_request_tail));
}

// One reply, the result code and what the log shows at level 0 (body texts and errors).
struct reply_case {
    const char* what;
    const char* host;
    std::string reply;
    int32_t result;
    std::vector<std::string> level_0;  // each line as the log shows it
    friend void PrintTo(const reply_case& row, std::ostream* out) { *out << row.what; }
};

class transact_reply : public transact_test, public testing::WithParamInterface<reply_case> {};

TEST_P(transact_reply, result_and_body_lines) {
    const reply_case& row = GetParam();
    answer(row.reply);
    EXPECT_EQ(row.result, transact(row.host, "/"));
    std::string expected;
    for (const std::string& line : row.level_0) expected += log_stamp(0) + line + "\n";
    EXPECT_EQ(expected, log.text());
    EXPECT_EQ(-1, agent.socket_handle.load());
}

const std::string ok = "HTTP/1.0 200 OK\r\n";
const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(replies, transact_reply, testing::Values(
    reply_case{"counted body", update_host,
               ok + "Content-Length: 3\r\n\r\n200", 200, {"200"}},
    reply_case{"bytes past the length stay unread", update_host,
               ok + "Content-Length: 3\r\n\r\n200 and more", 200, {"200"}},
    reply_case{"echo page goes to the address reader", echo_host,
               ok + "Content-Length: 13\r\n\r\n198.51.100.23", 0, {"IP Address = 198.51.100.23"}},
    reply_case{"echo test is case-sensitive", "CheckIP.test",
               ok + "Content-Length: 13\r\n\r\n198.51.100.23", 198, {"198.51.100.23"}},
    reply_case{"status code plays no part", update_host,
               "HTTP/1.0 404 Not Found\r\n\r\n<html>404</html>\r\n", 0, {"<html>404</html>\r\n"}},
    reply_case{"digits in the first line and no body", update_host,
               "401 refused\r\n", 401, {}},
    reply_case{"empty counted body", update_host,
               "777 x\r\nContent-Length: 0\r\n\r\n", 0, {""}},
    reply_case{"length -1 reads until close", update_host,
               ok + "Content-Length: -1\r\n\r\n200 fine\r\nsecond\r\n", 200,
               {"200 fine\r\n", "second\r\n"}},
    reply_case{"other negative length", update_host,
               "303 x\r\nContent-Length: -5\r\n\r\n200",  303,
               {"*** ERROR 12 trying to allocate -5 bytes of memory in transact()."}},
    reply_case{"the last length counts", update_host,
               ok + "Content-Length: 10\r\ncontent-LENGTH: 3\r\n\r\n200 and more", 200, {"200"}},
    reply_case{"no blank after the colon", update_host,
               ok + "Content-Length:3\r\n\r\n200 whole\r\n", 200, {"200"}},
    reply_case{"chunked without a blank after the colon", update_host,
               ok + "Transfer-Encoding:chunked\r\n\r\n3\r\n200\r\n0\r\n\r\n", 200, {"200"}},
    reply_case{"blanks and tabs after the colon", update_host,
               ok + "content-length: \t 3\r\n\r\n200 whole\r\n", 200, {"200"}},
    reply_case{"counted body cut short", update_host,
               "301 x\r\nContent-Length: 10\r\n\r\n200", 301, {}},
    reply_case{"until-close body with an empty first line", update_host,
               ok + "\r\n\r\n200 later\r\n", 0, {"\r\n", "200 later\r\n"}},
    reply_case{"chunks, result from the first", update_host,
               ok + chunked + "3\r\n200\r\n3\r\n OK\r\n0\r\n\r\n", 200, {"200", " OK"}},
    reply_case{"chunked wins over a length, in any case and list", update_host,
               ok + "Content-Length: 50\r\nTransfer-Encoding: gzip, ChUnKeD\r\n\r\n"
                    "3\r\n200\r\n0\r\n\r\n", 200, {"200"}},
    reply_case{"chunk extension, 0x and upper-case digits", update_host,
               ok + chunked + "5;name=value\r\n200 x\r\n 0XA\r\n0123456789\r\n0\r\n\r\n",
               200, {"200 x", "0123456789"}},
    reply_case{"chunk size without hex digits ends the body", update_host,
               "304 x\r\n" + chunked + "zz\r\n200\r\n", 304, {}},
    reply_case{"negative chunk size", update_host,
               "305 x\r\n" + chunked + "-2\r\nab\r\n", 305,
               {"*** ERROR 12 trying to allocate -2 bytes of memory in transact()."}},
    reply_case{"chunk size past the 32-bit range", update_host,
               "306 x\r\n" + chunked + "100000000\r\nab\r\n", 306,
               {"*** ERROR 12 trying to allocate 2147483647 bytes of memory in transact()."}},
    reply_case{"data ends inside a chunk", update_host,
               "307 x\r\n" + chunked + "3\r\n201\r\n5\r\n20", 201, {"201"}},
    reply_case{"data ends after the chunk data", update_host,
               "308 x\r\n" + chunked + "3\r\n202", 202, {"202"}}));
// clang-format on

// The trace of one counted reply: the status line, each header line (the empty one as an
// empty text) and the body.
TEST_F(transact_test, traces_status_and_header_lines) {
    agent.verbose = 1;
    answer(ok + "Content-Length: 3\r\n\r\n200");
    EXPECT_EQ(200, transact(update_host, "/"));
    EXPECT_THAT(reply_lines(log.text()),
                ElementsAre("SRSP> HTTP/1.0 200 OK", "SHDR> Content-Length: 3", "SHDR> ", "200"));
    EXPECT_EQ(-1, agent.socket_handle.load());
}

// A header line of any length is one header: read to its line end, traced once as a trace
// copy is, and dropped whole; the header after it is read as a header. Lengths count the
// line end. A header name inside a long line is nothing: "Content-Length: 9" below only pads.
TEST_F(transact_test, long_header_lines_are_one_header_each) {
    const std::vector<size_t> lengths = {2047, 2048, 2049, 4095, 4096, 4097, 9000};
    const auto long_line = [](size_t length) {
        std::string line = "Set-Cookie: a=";
        line += std::string(length - line.size() - 19, 'c');
        return line + "Content-Length: 9\r\n";  // 19 bytes
    };
    std::vector<script> scripts;
    for (const size_t length : lengths) {
        scripts.push_back({read_request(), send_bytes(ok + long_line(length) +
                                                      "Content-Length: 3\r\n\r\n200")});
        scripts.push_back({read_request(),
                           send_bytes(ok + long_line(length) + "X-Upstream: 10.9.8.7\r\n"
                                      "Content-Length: 13\r\n\r\n198.51.100.23")});
    }
    serve(scripts);
    for (const size_t length : lengths) {
        SCOPED_TRACE(length);
        agent.verbose = 1;
        size_t from = log.text().size();
        EXPECT_EQ(200, transact(update_host, "/"));
        EXPECT_THAT(reply_lines(log.text().substr(from)),
                    ElementsAre("SRSP> HTTP/1.0 200 OK", "SHDR> " + long_line(length).substr(0, 70),
                                "SHDR> Content-Length: 3", "SHDR> ", "200"));
        // On the echo side the header after a long one is no page text.
        agent.verbose = 0;
        agent.current_ip.fill('\0');
        from = log.text().size();
        EXPECT_EQ(0, transact(echo_host, "/"));
        EXPECT_STREQ("198.51.100.23", agent.current_ip.data());
        EXPECT_EQ(log_stamp(0) + "IP Address = 198.51.100.23\n", log.text().substr(from));
    }
}

TEST_F(transact_test, logs_each_chunk_size) {
    agent.verbose = 1;
    answer(ok +
           "Transfer-Encoding: chunked\r\n\r\n3\r\n200\r\n3;x=y\r\n OK\r\n0\r\nTrailer: t\r\n");
    EXPECT_EQ(200, transact(update_host, "/"));
    EXPECT_THAT(reply_lines(log.text()),
                ElementsAre("SRSP> HTTP/1.0 200 OK", "SHDR> Transfer-Encoding: chunked", "SHDR> ",
                            "Chunk Size = 3.", "200", "Chunk Size = 3.", " OK", "Chunk Size = 0."));
    EXPECT_EQ(-1, agent.socket_handle.load());
}

// A chunk or counted body cut short is neither logged, nor dumped, nor handed on.
TEST_F(transact_test, cut_body_is_not_dumped) {
    agent.verbose = 2;
    answer("309 x\r\nContent-Length: 20\r\n\r\nPARTIAL-BODY");
    EXPECT_EQ(309, transact(update_host, "/"));
    EXPECT_THAT(log.text(), testing::Not(HasSubstr("PARTIAL")));
    EXPECT_THAT(log.text(), HasSubstr("SHDR> Content-Length: 20"));
}

// A request line that cannot be held whole is never sent cut: the server sees nothing.
TEST_F(transact_test, over_long_request_lines_are_refused) {
    const std::string long_name = std::string(250, 'h') + ".test";
    names.push_back(long_name);
    // "GET " + 240 + " HTTP/1.0\r\n". Built in place: GCC 12 at -O3 takes "/" + std::string
    // for an overlapping copy (a false -Wrestrict).
    std::string longest_path(240, 'p');
    longest_path[0] = '/';
    serve({{read_request(), close_now()}, {read_request()}, {read_request()}});

    EXPECT_EQ(0, transact(update_host, longest_path.c_str()));
    EXPECT_EQ(0, transact(update_host, (longest_path + "p").c_str()));
    EXPECT_EQ(-1, agent.socket_handle.load());
    EXPECT_EQ(0, transact(long_name.c_str(), "/"));
    EXPECT_EQ(-1, agent.socket_handle.load());
    ASSERT_TRUE(server->wait_done(5000));

    const std::vector<std::string> seen = server->requests();
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ("GET " + longest_path + " HTTP/1.0\r\nHost: update.test\r\n" + fixed_request_tail,
              seen[0]);
    EXPECT_EQ("", seen[1]);
    EXPECT_EQ("", seen[2]);
    EXPECT_THAT(log_texts(log.text()),
                ElementsAre("*** ERROR - Request line for \"update.test\" is too long to send.",
                            "*** ERROR - Host line for \"" + long_name.substr(0, 64) +
                                "\" is too long to send."));
}

// A stopping agent clears run_flag: here at the first receive of the reply (before the status
// line is read), or when the first body text is logged (its time stamp is taken).
enum class stop_at { first_receive, first_body };

int32_t recv_after_stop(int32_t s, unsigned char* data, int32_t len, int32_t flags) {
    agent.run_flag = 0;
    return platform::posix_hooks.recv(s, data, len, flags);
}
std::time_t now_then_stop() {
    agent.run_flag = 0;
    return 0;
}

struct stop_case {
    const char* what;
    stop_at when;
    std::string reply;
    int32_t result;
    std::vector<std::string> level_0;
    bool left_open;
    friend void PrintTo(const stop_case& row, std::ostream* out) { *out << row.what; }
};

class transact_stop : public transact_test, public testing::WithParamInterface<stop_case> {
protected:
    hooks_guard hooks;
};

TEST_P(transact_stop, stopping_agent_ends_the_body) {
    const stop_case& row = GetParam();
    answer(row.reply);
    if (row.when == stop_at::first_receive)
        platform::hooks.recv = recv_after_stop;
    else
        platform::hooks.now = now_then_stop;
    EXPECT_EQ(row.result, transact(update_host, "/"));
    std::string expected;
    for (const std::string& line : row.level_0) expected += log_stamp(0) + line + "\n";
    EXPECT_EQ(expected, log.text());
    EXPECT_EQ(row.left_open, agent.socket_handle.load() != -1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(bodies, transact_stop, testing::Values(
    stop_case{"chunked: stops before the next size line", stop_at::first_body,
              ok + chunked + "5\r\n200 S\r\n4\r\nmore\r\n0\r\n\r\n", 200, {"200 S"}, false},
    stop_case{"chunked: stopped before the first chunk", stop_at::first_receive,
              "310 x\r\n" + chunked + "3\r\n200\r\n0\r\n\r\n", 310, {}, false},
    stop_case{"until close: stops after the current line", stop_at::first_body,
              ok + "\r\n200 first\r\nnext line\r\n", 200, {"200 first\r\n"}, true},
    stop_case{"until close: stopped before the body", stop_at::first_receive,
              "311 x\r\n\r\n200 body\r\n", 311, {}, true},
    stop_case{"counted: read to its end", stop_at::first_receive,
              ok + "Content-Length: 7\r\n\r\n200 end", 200, {"200 end"}, false}));
// clang-format on

// Jumps ten seconds at every look, so a peer that drips a byte now and then meets the
// exchange's limit after a dozen receives instead of two minutes.
std::atomic<int64_t> jumping_ms{1'000'000};
int64_t jumping_clock() {
    return jumping_ms.fetch_add(10'000);
}

TEST_F(transact_test, dripping_server_is_ended_by_the_exchange_limit) {
    const hooks_guard hooks;
    platform::hooks.monotonic_ms = jumping_clock;
    serve(
        {{read_request(), send_bytes(ok + "\r\n"), drip_bytes("200 " + std::string(500, 'd'), 2)}});
    const int32_t result = transact(update_host, "/");

    // The line read so far is the body's first text; the limit ends it.
    EXPECT_EQ(200, result);
    EXPECT_EQ(-1, agent.socket_handle.load());
    const std::vector<std::string> lines = log_texts(log.text());
    ASSERT_EQ(2u, lines.size());
    EXPECT_THAT(lines[0], testing::MatchesRegex(
                              "\\*\\*\\* ERROR - Reply on socket [0-9]+ not complete after 120 "
                              "seconds\\."));
    EXPECT_THAT(lines[1], testing::MatchesRegex("200 d+"));
}

// ---------------------------------------------------------------------------------------------
// Hostile and broken peers: what the log shows of each reply, whole.

constexpr const char* key = "s3cr&t";                        // the account key of these rows
constexpr const char* update_target = "/u?qelkey=s3cr%26t";  // as the cycle sends it

std::string repeated(const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The line with the number after "socket " written as {s}: which number a socket gets is
// the system's business.
std::string with_socket_placeholder(std::string line) {
    const size_t at = line.find("socket ");
    if (at == std::string::npos)
        return line;
    const size_t digits = at + 7;
    const size_t end = line.find_first_not_of("0123456789", digits);
    if (end > digits)
        line.replace(digits, end - digits, "{s}");
    return line;
}

struct hostile_case {
    const char* what;
    const char* host;
    int32_t verbose;
    std::string reply;
    int32_t result;
    std::vector<std::string> lines;  // after the request's trace; "socket {s}" for its number
    const char* address;             // current_ip afterwards, "" for none
    friend void PrintTo(const hostile_case& row, std::ostream* out) { *out << row.what; }
};

class transact_hostile : public transact_test, public testing::WithParamInterface<hostile_case> {};

TEST_P(transact_hostile, shows_what_the_user_should_see) {
    const hostile_case& row = GetParam();
    agent.verbose = row.verbose;
    copy_cut(agent.account_key, key);
    agent.current_ip.fill('\0');
    answer(row.reply);
    testing::internal::CaptureStdout();
    const int32_t result = transact(row.host, update_target);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(row.result, result);
    std::vector<std::string> lines = reply_lines(log.text());
    for (std::string& line : lines) line = with_socket_placeholder(line);
    EXPECT_EQ(row.lines, lines);
    EXPECT_STREQ(row.address, agent.current_ip.data());
    EXPECT_EQ(-1, agent.socket_handle.load());
    // Neither form of the key, nor a raw escape, reaches the log or the console.
    for (const std::string& seen : {log.text(), console}) {
        EXPECT_THAT(seen, testing::Not(HasSubstr("s3cr&t")));
        EXPECT_THAT(seen, testing::Not(HasSubstr("s3cr%26t")));
        EXPECT_THAT(seen, testing::Not(HasSubstr("\x1b")));
    }
}

const std::string endless_line = "200 endless\r\n";  // 13 bytes
const std::string half_mib = "777 " + std::string(0x80000 - 4, 'x');
const std::string pad_line = "X-Pad: " + std::string(60, 'p') + "\r\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(peers, transact_hostile, testing::Values(
    hostile_case{"key echoed in a body, encoded and plain", update_host, 0,
                 "HTTP/1.0 400 Bad\r\n\r\n400 bad target /u?qelkey=s3cr%26t\r\nkey s3cr&t refused\r\n", 400,
                 {"400 bad target /u?qelkey=********\r", "", "key ****** refused\r", ""}, ""},
    hostile_case{"key echoed in a Location header", update_host, 1,
                 "HTTP/1.0 302 Found\r\nLocation: http://update.test/u?qelkey=s3cr%26t&x=1\r\n"
                 "Content-Length: 3\r\n\r\n200", 200,
                 {"SRSP> HTTP/1.0 302 Found", "SHDR> Location: http://update.test/u?qelkey=********&x=1",
                  "SHDR> Content-Length: 3", "SHDR> ", "200"}, ""},
    hostile_case{"counted body one byte over the limit", update_host, 0,
                 "309 x\r\nContent-Length: 1048577\r\n\r\n200", 309,
                 {"*** ERROR 12 trying to allocate 1048577 bytes of memory in transact()."}, ""},
    hostile_case{"a chunk of 7fffffff", update_host, 0,
                 "310 x\r\n" + chunked + "7fffffff\r\n200\r\n", 310,
                 {"*** ERROR 12 trying to allocate 2147483647 bytes of memory in transact()."}, ""},
    hostile_case{"chunks that add up past the limit", update_host, 0,
                 "311 x\r\n" + chunked + "80000\r\n" + half_mib + "\r\n80000\r\nxy", 777,
                 {half_mib.substr(0, 255),
                  "*** ERROR 12 trying to allocate 524288 bytes of memory in transact()."}, ""},
    hostile_case{"endless until-close body", update_host, 0,
                 ok + "\r\n" + repeated(endless_line, 90000), 200,
                 [] {
                     std::vector<std::string> lines;
                     for (int i = 0; i < 20; ++i) lines.insert(lines.end(), {"200 endless\r", ""});
                     // (1048576 - 19) / 13 = 80658 lines fit after the status and empty lines
                     lines.push_back("*** ERROR - Reply on socket {s} larger than 1048576 bytes.");
                     lines.push_back("** WARNING - 80638 more body texts of the reply not logged.");
                     return lines;
                 }(), ""},
    hostile_case{"endless header lines", update_host, 0,
                 ok + repeated(pad_line, 20000), 0,
                 {"*** ERROR - Reply on socket {s} larger than 1048576 bytes."}, ""},
    hostile_case{"more body lines than the log takes", update_host, 0,
                 ok + "\r\n" + repeated("200 line\r\n", 25), 200,
                 [] {
                     std::vector<std::string> lines;
                     for (int i = 0; i < 20; ++i) lines.insert(lines.end(), {"200 line\r", ""});
                     lines.push_back("** WARNING - 5 more body texts of the reply not logged.");
                     return lines;
                 }(), ""},
    hostile_case{"404 echo page naming an address", echo_host, 0,
                 "HTTP/1.0 404 Not Found\r\nContent-Length: 21\r\n\r\nno page for 10.0.0.7\n", 0,
                 {"** WARNING - Echo server answered status 404; no address taken from its page."}, ""},
    hostile_case{"502 echo page naming an upstream", echo_host, 1,
                 "HTTP/1.1 502 Bad Gateway\r\n\r\nupstream 10.0.0.7:8080 did not answer\r\n", 0,
                 {"SRSP> HTTP/1.1 502 Bad Gateway",
                  "** WARNING - Echo server answered status 502; no address taken from its page.",
                  "SHDR> ", "SBDY> upstream 10.0.0.7:8080 did not answer",
                  "Zero bytes received in sogetc()."}, ""},
    hostile_case{"a 2xx echo page is read", echo_host, 0,
                 "HTTP/1.1 203 Non-Authoritative\r\n\r\n198.51.100.23\r\n", 0,
                 {"IP Address = 198.51.100.23"}, "198.51.100.23"},
    hostile_case{"an echo reply without a standard status line is read", echo_host, 0,
                 "HTTP/1.0 5023 odd\r\n\r\nfrom 10.0.0.7\r\n", 0,
                 {"IP Address = 10.0.0.7"}, "10.0.0.7"},
    hostile_case{"escape sequences in a header and a body", update_host, 1,
                 "HTTP/1.0 200 OK\r\nX-Title: \x1b]0;owned\x07\x1b[2J\r\n\r\n"
                 "\x1b[31m200 red \xc3\xa9\x7f\t\x1b[0m\r\n", 0,
                 {"SRSP> HTTP/1.0 200 OK", "SHDR> X-Title: .]0;owned..[2J", "SHDR> ",
                  "SBDY> .[31m200 red \xc3\xa9...[0m", ".[31m200 red \xc3\xa9...[0m\r", "",
                  "Zero bytes received in sogetc()."}, ""},
    // C1 controls, raw and in their UTF-8 form; a character whose bytes include 0x82 stays.
    hostile_case{"C1 controls", update_host, 1,
                 "HTTP/1.0 200 OK\r\n\r\n200 \x9b" "31m \xc2\x9b" "31m \xe2\x82\xac \x85\r\n", 200,
                 {"SRSP> HTTP/1.0 200 OK", "SHDR> ", "SBDY> 200 .31m .31m \xe2\x82\xac .",
                  "200 .31m .31m \xe2\x82\xac .\r", "", "Zero bytes received in sogetc()."}, ""}));
// clang-format on

// At VERBOSE 1 and 2 a reply shows at most 256 trace lines and 256 dumps of at most 64 KiB in
// all; one line at its end says how much more there was.
TEST_F(transact_test, a_reply_of_many_lines_is_bounded_in_the_log) {
    const std::string reply = ok + "\r\n" + repeated("a\r\n", 30000);
    serve({{read_request(), send_bytes(reply)}, {read_request(), send_bytes(reply)}});
    for (const int32_t verbose : {1, 2}) {
        SCOPED_TRACE(verbose);
        agent.verbose = verbose;
        const size_t from = log.text().size();
        EXPECT_EQ(0, transact(update_host, "/"));
        const std::vector<std::string> lines = reply_lines(log.text().substr(from));
        const auto traced = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("SRSP> ", 0) == 0 || line.rfind("SHDR> ", 0) == 0 ||
                   line.rfind("SBDY> ", 0) == 0;
        });
        EXPECT_EQ(256, traced);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ("** WARNING - 29980 more body texts of the reply not logged.", lines[lines.size() - 2]);
        // 256 dumps: of the 17 + 2 + 3 * 30000 bytes, the status line, the empty line and 254 lines
        EXPECT_EQ(verbose == 1 ? "** WARNING - 29746 more trace lines and 0 more dumped bytes of the reply not logged."
                               : "** WARNING - 29746 more trace lines and 89238 more dumped bytes of the reply not logged.",
                  lines.back());
        EXPECT_LT(log.text().size() - from, size_t(verbose == 1 ? 40'000 : 100'000));
    }
}

// At VERBOSE 2 the dump of a received line shows its bytes as they came, but for the key.
TEST_F(transact_test, dumps_received_bytes_with_the_key_masked) {
    agent.verbose = 2;
    copy_cut(agent.account_key, key);
    answer(ok + "Content-Length: 14\r\n\r\nbad s3cr&t\x1b[0m");
    EXPECT_EQ(0, transact(update_host, update_target));
    const std::string text = log.text();
    EXPECT_THAT(text, testing::Not(HasSubstr("s3cr")));
    EXPECT_THAT(
        text,
        HasSubstr("-------------------------------------------------------------------------\n"
                  "000000  62 61 64 20 2A 2A 2A 2A-2A 2A 1B 5B 30 6D        bad ******.[0m    |\n"
                  "-------------------------------------------------------------------------\n"));
    EXPECT_THAT(log_texts(text), testing::Contains("bad ******.[0m"));
}

// What an echo page gives when it is cut, or holds what no host's address can be. A line cut
// short is never scanned: by a reset, or by the line buffer (both pieces of a long line). The
// peer's close ends a last line as a line end does.
struct echo_cut_case {
    const char* what;
    script steps;
    const char* address;
    friend void PrintTo(const echo_cut_case& row, std::ostream* out) { *out << row.what; }
};

class transact_echo_cut : public transact_test, public testing::WithParamInterface<echo_cut_case> {};

TEST_P(transact_echo_cut, takes_no_address_from_what_cannot_be_one) {
    const echo_cut_case& row = GetParam();
    agent.current_ip.fill('\0');
    serve({row.steps});
    EXPECT_EQ(0, transact(echo_host, "/"));
    EXPECT_STREQ(row.address, agent.current_ip.data());
    const std::string shown = row.address[0] == '\0' ? "" : log_stamp(0) + "IP Address = " + row.address + "\n";
    EXPECT_EQ(shown, log.text());
}

const std::string cut_in_the_quad = std::string(2047 - 12, 'x') + "198.51.100.23 x\r\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(pages, transact_echo_cut, testing::Values(
    echo_cut_case{"reset in the last line", {read_request(), send_bytes(ok + "\r\nIP 198.51.100.2"), send_reset()}, ""},
    echo_cut_case{"reset after a whole line", {read_request(), send_bytes(ok + "\r\nIP 198.51.100.23\n"), send_reset()}, "198.51.100.23"},
    echo_cut_case{"close ends the last line", {read_request(), send_bytes(ok + "\r\nIP 198.51.100.23"), close_now()}, "198.51.100.23"},
    echo_cut_case{"the line buffer cuts the quad", {read_request(), send_bytes(ok + "\r\n" + cut_in_the_quad + "then 203.0.113.9\r\n")}, "203.0.113.9"},
    echo_cut_case{"no host's address first", {read_request(), send_bytes(ok + "\r\n0.0.0.0 224.0.0.1 239.1.2.3 240.0.0.1 255.255.255.255 198.51.100.23\r\n")}, "198.51.100.23"},
    echo_cut_case{"no host's address alone", {read_request(), send_bytes(ok + "Content-Length: 15\r\n\r\n255.255.255.255")}, ""},
    echo_cut_case{"a private address is taken", {read_request(), send_bytes(ok + "\r\nfrom 10.1.2.3\r\n")}, "10.1.2.3"}));
// clang-format on

// The watch's cancel (a 30-second stall) in the last line of a close-delimited page: the
// line is cut, so no address is read from it; a whole line before it still counts.
TEST(transact_cancel, a_page_cut_by_the_watch_gives_no_address_from_its_last_line) {
    scratch_dir dir;
    fixed_wall_clock clock{0};
    log_capture log{0};
    fake_sockets net;
    net.add_host(echo_host, {127, 0, 0, 1});
    net.add_service("www-http", "tcp", 80);
    for (const bool whole_line_first : {false, true}) {
        SCOPED_TRACE(whole_line_first);
        agent.current_ip.fill('\0');
        const std::string first = whole_line_first ? "from 203.0.113.9\r\n" : "";
        net.script_recvs({"HTTP/1.0 200 OK\r\n\r\n" + first + "IP 198.51.100.2", 10004});
        const size_t from = log.text().size();
        EXPECT_EQ(0, transact(echo_host, "/"));
        EXPECT_STREQ(whole_line_first ? "203.0.113.9" : "", agent.current_ip.data());
        std::vector<std::string> lines = log_texts(log.text().substr(from));
        for (std::string& line : lines) line = with_socket_placeholder(line);
        std::vector<std::string> expected;
        if (whole_line_first)
            expected.push_back("IP Address = 203.0.113.9");
        expected.push_back("*** ERROR 10004 in sogetc() reading socket {s}.");
        EXPECT_EQ(expected, lines);
    }
}

// A length without a blank after the colon from a server that keeps the connection: the body
// ends at its length, not at the 30-second watch.
TEST_F(transact_test, a_length_without_a_blank_ends_the_body_at_once) {
    serve({{read_request(), send_bytes(ok + "Content-Length:4\r\n\r\n200 "), stall()}});
    const int64_t start = platform::monotonic_ms();
    EXPECT_EQ(200, transact(update_host, "/"));
    EXPECT_LT(platform::monotonic_ms() - start, 10'000);
    EXPECT_EQ(log_stamp(0) + "200 \n", log.text());
}

// ---------------------------------------------------------------------------------------------
// The key as a server may echo it: in each spelling, whole or split across the pieces a reply
// is read in (chunks, the pieces of a line longer than the line buffer), at every verbosity.

constexpr const char* odd_key = "a/b&c<d>e\"f'g";  // every byte the escapes below stand for
const std::vector<std::string> spellings = {
    odd_key,
    "a%2Fb%26c%3Cd%3Ee%22f%27g",
    "a%2fb%26c%3cd%3ee%22f%27g",
    "a\\/b&c<d>e\"f'g",
    "a/b&amp;c&lt;d&gt;e&quot;f&#39;g",
    "a/b&amp;c&lt;d&gt;e&quot;f&#039;g",
    "a/b&amp;c&lt;d&gt;e&quot;f&apos;g",
};

// Chunks of a chunked body, one per piece.
std::string chunks_of(const std::vector<std::string>& pieces) {
    std::string body;
    for (const std::string& piece : pieces) {
        std::array<char, 16> size{};
        std::snprintf(size.data(), size.size(), "%zx\r\n", piece.size());
        body += size.data() + piece + "\r\n";
    }
    return body + "0\r\n\r\n";
}

struct key_reply {
    std::string what;
    std::string reply;
    std::string spelling;
};

std::vector<key_reply> key_replies() {
    std::vector<key_reply> rows;
    for (const std::string& s : spellings) {
        const size_t half = s.size() / 2;
        rows.push_back({"whole in a counted body", ok + "Content-Length: " +
                                                       std::to_string(s.size() + 8) + "\r\n\r\n200 x " + s + " y",
                        s});
        rows.push_back({"split across two chunks",
                        ok + chunked + chunks_of({"200 x " + s.substr(0, half), s.substr(half) + " y"}), s});
        rows.push_back({"split across three chunks",
                        ok + chunked + chunks_of({"200 x " + s.substr(0, 3), s.substr(3, 4), s.substr(7) + " y"}),
                        s});
        // The line buffer holds 2047 bytes: the first piece ends inside the key.
        const std::string lead = "200 " + std::string(2047 - 4 - half, 'p');
        rows.push_back({"split by the line buffer", ok + "\r\n" + lead + s + " y\r\n", s});
        rows.push_back({"ending a header cut by the line buffer",
                        ok + "X-Echo: " + std::string(2047 - 8 - half, 'h') + s + "\r\nContent-Length: 3\r\n\r\n200",
                        s});
    }
    return rows;
}

TEST_F(transact_test, the_key_never_shows_in_any_spelling_or_split) {
    copy_cut(agent.account_key, odd_key);
    const std::vector<key_reply> rows = key_replies();
    std::vector<script> scripts;
    for (int32_t verbose = 0; verbose <= 2; ++verbose) {
        for (const key_reply& row : rows) scripts.push_back({read_request(), send_bytes(row.reply)});
    }
    serve(scripts);
    for (int32_t verbose = 0; verbose <= 2; ++verbose) {
        agent.verbose = verbose;
        for (const key_reply& row : rows) {
            SCOPED_TRACE(row.what + ", " + row.spelling + ", VERBOSE " + std::to_string(verbose));
            const size_t from = log.text().size();
            testing::internal::CaptureStdout();
            const int32_t result = transact(update_host, "/u");
            const std::string console = testing::internal::GetCapturedStdout();
            EXPECT_EQ(200, result);
            const std::string text = log.text().substr(from);
            // No five bytes of the spelling in a row, so neither half of a split shows.
            for (size_t at = 0; at + 5 <= row.spelling.size(); ++at) {
                EXPECT_EQ(std::string::npos, text.find(row.spelling.substr(at, 5)));
                EXPECT_EQ(std::string::npos, console.find(row.spelling.substr(at, 5)));
            }
            if (verbose == 0 && row.what == "split across two chunks") {
                const size_t half = row.spelling.size() / 2;
                const std::string first(std::min<size_t>(8, half), '*');
                const std::string second(std::min<size_t>(8, row.spelling.size() - half), '*');
                EXPECT_THAT(log_texts(text), ElementsAre("200 x " + first, second + " y"));
            }
        }
    }
    ASSERT_TRUE(server->wait_done(5000));
}

}  // namespace
