/*
 * Checks connect_socket, the watchdog's tick and the monitor loop by what they leave behind: the
 * log text, the socket calls made and the shared `agent` state. The first groups run on
 * fake_sockets, where an error number or a hook inside the call stands in for the network; the
 * last group uses real loopback sockets. The code under test takes its input from `agent` and
 * leaves its results there, so each fixture holds a log_capture, which resets that state before
 * the test body runs. A failed connect is expected to leave socket_handle at -1. The watchdog
 * count is 30 while a connect is under way and 0 once it is over.
 */
#include "web/connection.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "agent/base/state.h"
#include "platform/hooks.h"
#include "tests/support/clocks.h"
#include "tests/support/emulation.h"
#include "tests/support/etc_dir.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/fake_sockets.h"
#include "tests/support/hooks_guard.h"
#include "tests/support/log_texts.h"
#include "tests/support/scratch.h"
#include "web/transfer.h"

using testing::HasSubstr;
using testing::Not;

namespace {

// Leaves a half-read buffer, 40 of 100 bytes consumed and every byte non-zero, so that a connect
// which forgets to reset any part of it shows up in expect_receive_buffer_empty.
void fill_receive_buffer_with_leftovers() {
    agent.recv_buffer.fill('z');
    agent.recv_fill = 100;
    agent.recv_pos = 40;
}

void expect_receive_buffer_empty() {
    EXPECT_EQ(0, agent.recv_fill);
    EXPECT_EQ(0, agent.recv_pos);
    // ASSERT stops at the first stale byte instead of reporting each one; it returns from this
    // helper only, and the calling test goes on.
    for (unsigned char b : agent.recv_buffer) ASSERT_EQ(0, b);
}

// ---------------------------------------------------------------------------------------------
// Connect failures, one row per error number the agent tells apart. The log runs at verbosity
// 0, so a message that shows is a level-0 one. "{s}" stands for the socket number.

struct connect_error_case {
    int32_t error;
    const char* message;
};

class connect_error : public testing::TestWithParam<connect_error_case> {
protected:
    // Declared before net, so the agent state is reset before the fakes go in, and the fakes are
    // gone again before the log is closed.
    log_capture log{0};
    fake_sockets net;
};

TEST_P(connect_error, logs_its_message_and_leaves_no_socket) {
    net.add_host("srv.test", {198, 51, 100, 250});
    net.add_service("www-http", "tcp", 80);
    net.script_connect(GetParam().error);
    // -2 differs from the -1 that means no socket, so a hook that never ran can be told from one
    // that ran without a handle.
    int32_t handle_during_connect = -2;
    // The number has to be caught while connect runs, because socket_handle is back at -1 by the
    // time connect_socket returns. This also requires the handle to be stored before the connect
    // begins, which the watchdog needs in order to cancel it.
    net.during_call = [&] { handle_during_connect = agent.socket_handle.load(); };

    EXPECT_EQ(0, connect_socket("srv.test", 0));

    std::string message = GetParam().message;
    // With socket 7, "Socket {s} in use" becomes "Socket 7 in use". Rows without the mark are
    // compared as they stand.
    if (const size_t at = message.find("{s}"); at != std::string::npos)
        message.replace(at, 3, std::to_string(handle_during_connect));
    EXPECT_THAT(log.text(), has_line(message));
    EXPECT_EQ(1, count_of(log.text(), "\n"));  // that line alone
    EXPECT_EQ(1, net.sockets_created());
    EXPECT_FALSE(net.is_open(handle_during_connect));
    // The fake counts soclose calls whatever their socket, so a second close of the same number
    // would make this 2.
    EXPECT_EQ(1, net.closes());
    EXPECT_EQ(-1, agent.socket_handle.load());
    // One connect was made, and it saw 30 on the watchdog; the 0 below shows the count was
    // disarmed on the failure path too. A count left running would later cancel whatever socket
    // came next.
    EXPECT_EQ(std::vector<int32_t>{30}, net.connect_watch());
    EXPECT_EQ(0, agent.watchdog_seconds.load());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(table, connect_error, testing::Values(
    connect_error_case{10037, "*** ERROR in connect_socket() - Socket {s} in use by another process."},
    connect_error_case{10038, "*** ERROR in connect_socket() - Invalid socket number: {s}."},
    connect_error_case{10045, "*** ERROR in connect_socket() - socket {s} does not support connect()."},
    connect_error_case{10047, "*** ERROR in connect_socket() - \"srv.test\" does not support internet addressing."},
    connect_error_case{10049, "*** ERROR in connect_socket() - \"srv.test\" is unreachable at this time."},
    connect_error_case{10051, "*** ERROR in connect_socket() - \"srv.test\" is unreachable at this time."},
    connect_error_case{10065, "*** ERROR in connect_socket() - \"srv.test\" is unreachable at this time."},
    connect_error_case{10055, "*** ERROR in connect_socket() - no buffer space available."},
    connect_error_case{10056, "*** ERROR in connect_socket() - Socket {s} is already connected."},
    connect_error_case{10060, "*** ERROR in connect_socket() - connection timed out."},
    connect_error_case{10061, "*** ERROR in connect_socket() - \"srv.test\" is not accepting connections at this time."},
    connect_error_case{10004, "*** ERROR 10004 in connect_socket() connecting to \"srv.test\" using port 0."},
    connect_error_case{10022, "*** ERROR 10022 in connect_socket() connecting to \"srv.test\" using port 0."}));
// clang-format on

class connect_socket_test : public testing::Test {
protected:
    // Verbosity 1 lets the step-by-step lines through as well as the errors; at 0, as in the table
    // above, the error line stands alone.
    log_capture log{1};
    fake_sockets net;
    // Time moves only by hand here, so a deadline can be compared for equality rather than within
    // a range.
    manual_monotonic_clock clock;
};

// The record handed to connect, and the 10014 line that shows where it was, in full width.
TEST_F(connect_socket_test, bad_record_message_shows_the_record_address) {
    net.add_service("www-http", "tcp", 80);
    net.script_connect(10014);
    EXPECT_EQ(0, connect_socket("127.0.0.1", 0));

    char expected[128];
    // The width is two hex digits for each byte of a pointer, 16 on a 64-bit platform, padded with
    // zeros: 0x7FFC12345678 prints as 00007FFC12345678. The cast is there because the * width must
    // be an int.
    std::snprintf(
        expected, sizeof expected,
        "*** ERROR in connect_socket() - Invalid sockaddr_in structure, address %0*" PRIXPTR ".",
        int(2 * sizeof(uintptr_t)), reinterpret_cast<uintptr_t>(net.last_address_pointer()));
    EXPECT_THAT(log.text(), has_line(expected));
    EXPECT_EQ(-1, agent.socket_handle.load());

    // The fields are read from the fake's copy; the pointer above serves only for its printed
    // value.
    const sockaddr_in record = net.last_address();
    EXPECT_EQ(16, net.last_address_length());
    EXPECT_EQ(AF_INET, record.sin_family);
    // Port and address are compared in network byte order, the form a sockaddr_in carries.
    EXPECT_EQ(htons(80), record.sin_port);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), record.sin_addr.s_addr);
    for (unsigned char b : record.sin_zero) EXPECT_EQ(0, b);
}

TEST_F(connect_socket_test, connects_and_traces_each_step) {
    net.add_service("www-http", "tcp", 80);
    fill_receive_buffer_with_leftovers();

    ASSERT_EQ(1, connect_socket("127.0.0.1", 0));

    const int32_t s = agent.socket_handle.load();
    EXPECT_TRUE(net.is_open(s));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::array<int32_t, 3>{AF_INET, SOCK_STREAM, 0}), net.last_socket_args());
    expect_receive_buffer_empty();
    // The deadline is two minutes past the clock's reading, and the clock has not moved since the
    // call.
    EXPECT_EQ(clock.now() + 120000, agent.exchange_deadline_ms);
    EXPECT_TRUE(net.host_lookups().empty());  // dotted text needs no name lookup
    EXPECT_EQ(std::vector<std::string>{"www-http/tcp"}, net.service_lookups());
    EXPECT_EQ(0, agent.watchdog_seconds.load());
    // ElementsAre demands exactly these four lines in this order. The first shows the port as
    // asked for, 0, and the last the port found in the services table, 80.
    EXPECT_THAT(log_texts(log.text()),
                testing::ElementsAre("Attempting to connect with \"127.0.0.1\" using port 0.",
                                     "Host name \"127.0.0.1\" translated to \"127.0.0.1\".",
                                     "Socket number " + std::to_string(s) + " allocated.",
                                     "Connected to \"127.0.0.1\" port 80."));
}

// Which hosts are looked up by name, what the translation line shows, and the port of the
// first and last lines.
struct target_case {
    const char* host;
    int32_t port;
    // Whether gethostbyname is expected to be asked; plain dotted text is translated without it.
    bool looked_up;
    const char* translated;
    // The port the connection really uses: the services entry when port is 0, otherwise the low 16
    // bits of port.
    int32_t connected_port;
};

class connect_target : public testing::TestWithParam<target_case> {
protected:
    log_capture log{1};
    fake_sockets net;
};

TEST_P(connect_target, translates_and_picks_the_port) {
    const target_case& row = GetParam();
    net.add_host("srv.test", {198, 51, 100, 250});
    net.add_host("short.test", {192, 0});  // an odd entry: only its two bytes are taken
    // Sixteen bytes, of which the first four make the address: 203.0.113.9.
    net.add_host("long.test", {203, 0, 113, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // Dotted text that still goes to the name lookup: its value, all ones, is the same as the
    // INADDR_NONE that inet_addr returns for text it cannot read. The entry gives it an address
    // that can be told apart from the text.
    net.add_host("255.255.255.255", {127, 0, 0, 9});
    net.add_service("www-http", "tcp", 80);

    ASSERT_EQ(1, connect_socket(row.host, row.port));

    const std::string host = row.host;
    EXPECT_THAT(log.text(), has_line("Attempting to connect with \"" + host + "\" using port " +
                                     std::to_string(row.port) + "."));
    EXPECT_THAT(log.text(),
                has_line("Host name \"" + host + "\" translated to \"" + row.translated + "\"."));
    EXPECT_THAT(log.text(), has_line("Connected to \"" + host + "\" port " +
                                     std::to_string(row.connected_port) + "."));
    // The whole list is compared, so a second lookup of the same name would fail as surely as a
    // missing one.
    EXPECT_EQ(row.looked_up ? std::vector<std::string>{host} : std::vector<std::string>{},
              net.host_lookups());
    EXPECT_EQ(htons(uint16_t(row.connected_port)), net.last_address().sin_port);
    // The services table is asked exactly when the caller gave port 0.
    EXPECT_EQ(row.port == 0, !net.service_lookups().empty());
}

// In the last row 0x10000 + 81 is 65617: the first log line shows that number whole, while the
// 16-bit port field keeps 81. As the full value is not 0, no service lookup takes place. In the
// short.test row the two missing address bytes read as 0, giving 192.0.0.0.
INSTANTIATE_TEST_SUITE_P(
    table, connect_target,
    testing::Values(target_case{"127.0.0.1", 0, false, "127.0.0.1", 80},
                    target_case{"192.0.2.200", 8080, false, "192.0.2.200", 8080},
                    target_case{"srv.test", 0, true, "198.51.100.250", 80},
                    target_case{"255.255.255.255", 0, true, "127.0.0.9", 80},
                    target_case{"short.test", 0, true, "192.0.0.0", 80},
                    target_case{"long.test", 0, true, "203.0.113.9", 80},
                    target_case{"127.0.0.1", 0x10000 + 81, false, "127.0.0.1", 81}));

TEST_F(connect_socket_test, no_dns_record_still_empties_the_receive_buffer) {
    net.add_service("www-http", "tcp", 80);
    fill_receive_buffer_with_leftovers();

    EXPECT_EQ(0, connect_socket("nowhere.test", 0));

    EXPECT_THAT(log.text(),
                has_line("*** ERROR in connect_socket() - no DNS record for \"nowhere.test\"."));
    EXPECT_THAT(log.text(), Not(HasSubstr("translated")));
    expect_receive_buffer_empty();
    // The lookup comes before the socket is made, so a failed one leaves nothing to close.
    EXPECT_EQ(0, net.sockets_created());
    EXPECT_EQ(-1, agent.socket_handle.load());
}

TEST_F(connect_socket_test, no_http_service_entry_fails_before_any_socket) {
    net.add_service("http", "tcp", 80);  // the wrong name: only www-http counts
    // A service lookup that finds nothing leaves the thread's error number alone, so the number
    // planted here is the one the message must show.
    net.set_errno(10022);

    EXPECT_EQ(0, connect_socket("127.0.0.1", 0));
    EXPECT_EQ(0, connect_socket("127.0.0.1", 0));  // every attempt, not only the first

    // Counted rather than matched with has_line, which would be content with one. The leading
    // blank and the line end still hold it to the end of a whole line.
    EXPECT_EQ(2, count_of(log.text(),
                          " *** ERROR 10022 in connect_socket() determining port for HTTP.\n"));
    EXPECT_EQ(0, net.sockets_created());
    EXPECT_EQ(-1, agent.socket_handle.load());
}

TEST_F(connect_socket_test, socket_creation_failure_is_told_with_its_number) {
    net.add_service("www-http", "tcp", 80);
    net.script_socket(10055);

    EXPECT_EQ(0, connect_socket("127.0.0.1", 0));

    EXPECT_THAT(log.text(),
                has_line("*** ERROR 10055 in connect_socket() attempting to allocate a socket."));
    EXPECT_THAT(log.text(), Not(HasSubstr("allocated.")));
    // No connect was attempted, so the watchdog was never seen armed by one.
    EXPECT_TRUE(net.connect_watch().empty());
    EXPECT_EQ(-1, agent.socket_handle.load());
}

// A connect that never answers: thirty ticks of the watchdog while it waits, then the cancel,
// the time-out line and the connect failure; the socket is closed by the main thread.
TEST_F(connect_socket_test, watchdog_cancels_a_stalled_connect) {
    net.add_service("www-http", "tcp", 80);
    net.during_call = [] {
        // The ticks run on the test's own thread, inside the connect. The first takes 30 to 29 and
        // the thirtieth takes 1 to 0 and cancels the socket, which makes the fake connect fail
        // with 10004.
        for (int i = 0; i < 30; ++i) watchdog_tick();
    };

    EXPECT_EQ(0, connect_socket("127.0.0.1", 0));

    const std::string text = log.text();
    // An ASSERT, because the next line reads the first entry. A single cancel also shows that
    // reaching 0 fires once.
    ASSERT_EQ(1u, net.cancels().size());
    const std::string s = std::to_string(net.cancels()[0]);
    for (int left = 29; left >= 0; --left)
        EXPECT_THAT(text,
                    has_line(std::to_string(left) + " seconds remaining for socket " + s + "."));
    // Together with the loop above, this means each value from 29 to 0 was logged exactly once.
    EXPECT_EQ(30, count_of(text, " seconds remaining for socket "));
    // The blank before the 0 keeps "10 seconds" and "20 seconds" from matching.
    EXPECT_LT(text.find(" 0 seconds remaining"), text.find("Timed out operation"));
    EXPECT_THAT(text, has_line("*** ERROR - Timed out operation on socket " + s + "."));
    EXPECT_THAT(
        text,
        has_line("*** ERROR 10004 in connect_socket() connecting to \"127.0.0.1\" using port 0."));
    EXPECT_FALSE(net.is_open(net.cancels()[0]));
    EXPECT_EQ(-1, agent.socket_handle.load());
}

// ---------------------------------------------------------------------------------------------
// The watchdog's tick, driven by hand.

class watchdog_test : public testing::Test {
protected:
    log_capture log{1};
    fake_sockets net;
};

// A count of 0 means no call is being timed, so a tick must not take it to -1, cancel the open
// socket or log a line.
TEST_F(watchdog_test, an_idle_counter_is_left_alone) {
    agent.socket_handle = net.open();
    agent.watchdog_seconds = 0;
    for (int i = 0; i < 3; ++i) watchdog_tick();
    EXPECT_EQ(0, agent.watchdog_seconds.load());
    EXPECT_TRUE(net.cancels().empty());
    EXPECT_EQ("", log.text());
}

TEST_F(watchdog_test, the_last_tick_cancels_whatever_socket_is_there) {
    agent.socket_handle = -1;  // not tested: a cancel of -1 is harmless
    // One tick away from the end: 1 becomes 0, and that same tick logs the count and cancels.
    agent.watchdog_seconds = 1;
    watchdog_tick();
    EXPECT_EQ(0, agent.watchdog_seconds.load());
    EXPECT_EQ(std::vector<int32_t>{-1}, net.cancels());
    EXPECT_THAT(log.text(), has_line("0 seconds remaining for socket -1."));
    EXPECT_THAT(log.text(), has_line("*** ERROR - Timed out operation on socket -1."));
}

// The main thread stores 30 and 0 while the Monitor Thread ticks: a tick must never write a
// stale count back over the 0 just stored. Under ThreadSanitizer this also proves the fields
// are touched only atomically.
TEST(watchdog_race, a_tick_never_revives_a_cleared_counter) {
    log_capture log{-1};  // silent: the ticks would log thousands of lines
    fake_sockets net;
    agent.socket_handle = net.open();
    std::atomic<bool> stop{false};
    // Ticks without any sleep, so that many of them fall between the two stores below.
    std::thread ticker([&] {
        while (!stop.load()) watchdog_tick();
    });
    int revived = 0;
    for (int round = 0; round < 20000; ++round) {
        // The failure looked for: a tick reads 30, the main thread stores 0, and the tick then
        // writes 29. The yield gives the ticker a chance to be in the middle of a tick when the 0
        // is stored.
        agent.watchdog_seconds = 30;
        std::this_thread::yield();
        agent.watchdog_seconds = 0;
        // Several looks, since a late write may land shortly after the first.
        for (int look = 0; look < 8; ++look)
            if (agent.watchdog_seconds.load() != 0)
                ++revived;
    }
    stop = true;
    // Joined before the final checks and before net and log go out of scope, as the ticks use
    // both; destroying a thread that is still joinable would end the program.
    ticker.join();
    EXPECT_EQ(0, revived);
    EXPECT_EQ(0, agent.watchdog_seconds.load());
}

// ---------------------------------------------------------------------------------------------
// The Monitor Thread's loop, with the sleep faked.

std::atomic<int> sleeps{0};
// The sleep at which counting_sleep clears run_flag. A test that enters the loop with the agent
// running must set it to at least 1, or the count never meets it and the loop does not end.
std::atomic<int> sleeps_before_stop{0};
std::atomic<uint32_t> last_sleep_ms{0};

uint32_t counting_sleep(uint32_t ms) {
    last_sleep_ms = ms;
    // With 3 asked for, the third sleep clears run_flag and monitor_thread leaves its loop. No
    // real time passes.
    if (++sleeps == sleeps_before_stop.load())
        agent.run_flag = 0;
    return 0;
}

class monitor_test : public testing::Test {
protected:
    monitor_test() {
        sleeps = 0;
        // The members are built before this body runs, so the guard has already saved the real
        // sleep entry that it puts back later.
        platform::hooks.sleep_ms = counting_sleep;
    }
    // Both tests end with run_flag at 0; later code expects a running agent.
    ~monitor_test() override { agent.run_flag = 1; }
    hooks_guard hooks;
    log_capture log{1};
    fake_sockets net;
};

TEST_F(monitor_test, returns_at_once_when_the_agent_is_not_running) {
    agent.run_flag = 0;
    agent.watchdog_seconds = 5;
    // Called directly on the test's thread, so it has returned before the checks below run.
    monitor_thread(nullptr);
    EXPECT_EQ(0, sleeps.load());
    EXPECT_EQ(5, agent.watchdog_seconds.load());  // not even one tick
}

TEST_F(monitor_test, ticks_once_a_second_until_run_flag_clears) {
    agent.socket_handle = net.open();
    agent.watchdog_seconds = 30;
    sleeps_before_stop = 3;
    monitor_thread(nullptr);
    EXPECT_EQ(3, sleeps.load());
    EXPECT_EQ(1000u, last_sleep_ms.load());
    // Three rounds of one tick and one sleep: 30 - 3 = 27.
    EXPECT_EQ(27, agent.watchdog_seconds.load());
    EXPECT_THAT(log.text(), has_line("27 seconds remaining for socket " +
                                     std::to_string(agent.socket_handle.load()) + "."));
}

// ---------------------------------------------------------------------------------------------
// Over loopback with the real socket layer.

// A listening socket on 127.0.0.1, port 0; the test closes it.
int listen_on_loopback(uint16_t* port, bool listening = true) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the kernel pick a free port, and getsockname reads back which one.
    // The steps run in order and stop at the first failure, which leaves *port unwritten and
    // returns -1. Without listening, the port is taken but refuses connections.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(fd, 4) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// Each test points ETC at a folder of its own (etc_dir), so no lookup reaches the system.
class connect_loopback : public testing::Test {
protected:
    // There is no fake_sockets here, so the calls go through the platform's own socket entries.
    log_capture log{1};
};

TEST_F(connect_loopback, a_refused_port_gives_the_refusal_message) {
    SKIP_WHERE_SO_ERROR_IS_UNTRANSLATED();
    uint16_t port = 0;
    const int bound = listen_on_loopback(&port, false);  // bound, so no one else takes it
    ASSERT_GE(bound, 0);
    etc_dir etc(port);

    EXPECT_EQ(0, connect_socket("127.0.0.1", port));
    ::close(bound);

    EXPECT_THAT(
        log.text(),
        has_line(
            "*** ERROR in connect_socket() - \"127.0.0.1\" is not accepting connections at this time."));
    EXPECT_EQ(-1, agent.socket_handle.load());
}

TEST_F(connect_loopback, names_and_the_http_port_come_from_the_etc_folder) {
    uint16_t port = 0;
    const int listener = listen_on_loopback(&port);
    ASSERT_GE(listener, 0);
    // The folder's services entry carries the listener's port, so asking for port 0 below leads to
    // this listener instead of a fixed port.
    etc_dir etc(port, {"localhost", "srv.korvane.test"});

    // No accept is needed: the kernel completes the handshake and keeps the connection in the
    // listener's queue.
    ASSERT_EQ(1, connect_socket("srv.korvane.test", 0));
    // A successful connect leaves the socket open and in the caller's hands, so the test closes it
    // and clears the handle itself.
    platform::soclose(agent.socket_handle.load());
    agent.socket_handle = -1;
    ::close(listener);

    EXPECT_THAT(log.text(),
                has_line("Host name \"srv.korvane.test\" translated to \"127.0.0.1\"."));
    EXPECT_THAT(log.text(),
                has_line("Connected to \"srv.korvane.test\" port " + std::to_string(port) + "."));
}

// One real stall: a peer that accepts and never answers. The running Monitor Thread cancels
// the receive between 29 and 30 seconds after it began. Should the watchdog fail, the peer
// resets the connection after 45 seconds, so the test still ends.
TEST_F(connect_loopback, the_monitor_thread_cancels_a_stalled_receive) {
    uint16_t port = 0;
    const int listener = listen_on_loopback(&port);
    ASSERT_GE(listener, 0);
    etc_dir etc(port);
    ASSERT_EQ(1, connect_socket("127.0.0.1", port));
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    // Kept for the log checks at the end, because the failed receive sets socket_handle to -1.
    const int32_t s = agent.socket_handle.load();

    std::mutex m;
    std::condition_variable done_cv;
    bool done = false;
    std::thread guard([&] {
        std::unique_lock hold(m);
        // The predicate covers both a wake-up without cause and a `done` set before the wait
        // began; the result is false only when 45 seconds passed with `done` still unset. That is
        // beyond the upper bound checked below, so a test rescued this way still fails.
        if (!done_cv.wait_for(hold, std::chrono::seconds(45), [&] { return done; })) {
            linger reset{1, 0};
            ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::shutdown(peer, SHUT_RDWR);
        }
    });

    const int32_t tid = platform::start_thread(monitor_thread, nullptr, 32678);
    ASSERT_GE(tid, 0);
    const auto start = std::chrono::steady_clock::now();
    const int c = sogetc();
    const auto waited = std::chrono::steady_clock::now() - start;
    {
        // Set under the mutex, so the change cannot slip between the guard's look at `done` and
        // its going to sleep, where the notify would be lost.
        std::lock_guard hold(m);
        done = true;
    }
    done_cv.notify_all();
    // The guard thread uses peer and the locals above, so it must be over before peer is closed.
    guard.join();
    agent.run_flag = 0;  // the thread leaves after the rest of its one-second sleep
    // Waits for the monitor thread to end, so it no longer ticks on the agent state or writes to
    // this test's log once the test is over.
    EXPECT_EQ(0, platform::DosWaitThread(tid));
    agent.run_flag = 1;
    ::close(peer);
    ::close(listener);

    EXPECT_EQ(-1, c);
    // The count of 30 drops once a second, and the first tick falls somewhere within the first
    // second, which gives 29 to 30 seconds. The lower bound allows half a second less.
    EXPECT_GE(waited, std::chrono::milliseconds(28500));
    EXPECT_LE(waited, std::chrono::milliseconds(34000));  // slack for a loaded machine
    const std::string text = log.text();
    EXPECT_THAT(text, has_line("29 seconds remaining for socket " + std::to_string(s) + "."));
    EXPECT_THAT(text,
                has_line("*** ERROR - Timed out operation on socket " + std::to_string(s) + "."));
    EXPECT_THAT(text,
                has_line("*** ERROR 10004 in sogetc() reading socket " + std::to_string(s) + "."));
    EXPECT_EQ(-1, agent.socket_handle.load());
}

}  // namespace
