#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/hooks.h"
#include "platform/posix.h"
#include "tests/support/child_program.h"
#include "tests/support/emulation.h"

TEST(sock_conversions, dotted_text_in_network_byte_order) {
    EXPECT_EQ(htonl(0x7F000001), platform::inet_addr("127.0.0.1"));
    EXPECT_EQ(0xFFFFFFFFu, platform::inet_addr("255.255.255.255"));
    EXPECT_EQ(0xFFFFFFFFu, platform::inet_addr("checkip.example"));
    EXPECT_EQ(0xFFFFFFFFu, platform::inet_addr(nullptr));
}

TEST(sock_errors, linux_numbers_map_by_name_and_the_rest_stay_clear_of_them) {
    struct row {
        int linux_number;
        int32_t expected;
    };
    // clang-format off
    const row rows[] = {
        {EINTR, 10004}, {EBADF, 10009}, {EACCES, 10013}, {EFAULT, 10014}, {EINVAL, 10022},
        {EMFILE, 10024}, {EPIPE, 10032}, {EWOULDBLOCK, 10035}, {EINPROGRESS, 10036},
        {EALREADY, 10037}, {ENOTSOCK, 10038}, {EOPNOTSUPP, 10045}, {EAFNOSUPPORT, 10047},
        {EADDRINUSE, 10048}, {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050}, {ENETUNREACH, 10051},
        {ECONNABORTED, 10053}, {ECONNRESET, 10054}, {ENOBUFS, 10055}, {EISCONN, 10056},
        {ENOTCONN, 10057}, {ETIMEDOUT, 10060}, {ECONNREFUSED, 10061}, {EHOSTDOWN, 10064},
        {EHOSTUNREACH, 10065},
        // Linux-only numbers whose plain 10000 + errno would read as a BSD error.
        {ENODATA, 11000 + ENODATA}, {ENOSR, 11000 + ENOSR}, {EPROTO, 11000 + EPROTO},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.linux_number);
        EXPECT_EQ(r.expected, platform::bsd_error_number(r.linux_number));
    }
}

namespace {

// A listening socket on 127.0.0.1, port 0. Connections complete in its backlog, so a client
// connects without an accept; the accepted end is taken when a test needs the peer.
class loopback_listener {
public:
    explicit loopback_listener(int backlog = 8) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address_;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address_), size) != 0 ||
            listen(fd_, backlog) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &size) != 0)
            ADD_FAILURE() << "no loopback listener: " << errno;
    }
    ~loopback_listener() { close(fd_); }
    loopback_listener(const loopback_listener&) = delete;
    loopback_listener& operator=(const loopback_listener&) = delete;

    const sockaddr_in& address() const { return address_; }
    // The next accepted peer, waiting at most 10 seconds; -1 when none came.
    int accept_peer() const {
        pollfd one{fd_, POLLIN, 0};
        if (poll(&one, 1, 10000) != 1)
            return -1;
        return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd_ = -1;
    sockaddr_in address_{};
};

// A client socket of the layer connected to a fresh listener, and the listener's end of it.
struct connected_pair {
    loopback_listener listener;
    int32_t client = -1;
    int peer = -1;

    connected_pair() {
        client = platform::posix_socket(AF_INET, SOCK_STREAM, 0);
        if (client < 0 || platform::posix_connect(client, &listener.address(), 16) != 0)
            ADD_FAILURE() << "connect failed: " << platform::posix_sock_errno();
        peer = listener.accept_peer();
        if (peer < 0)
            ADD_FAILURE() << "no peer";
    }
    ~connected_pair() {
        if (client >= 0)
            platform::posix_soclose(client);
        if (peer >= 0)
            close(peer);
    }
    connected_pair(const connected_pair&) = delete;
    connected_pair& operator=(const connected_pair&) = delete;

    bool peer_sends(const std::string& bytes) const {
        return ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
};

// The result of one call made on another thread.
struct call_result {
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::atomic<int32_t> result{0};
    std::atomic<int32_t> error{0};
    std::atomic<unsigned char> byte{0};
};

// Cancels s again and again, a millisecond apart, until the call has returned; false when it
// had not returned within the limit.
bool cancel_until_done(int32_t s, const call_result& call, int limit_ms = 10000) {
    for (int waited = 0; !call.done.load(); ++waited) {
        if (waited >= limit_ms)
            return false;
        platform::posix_so_cancel(s);
        poll(nullptr, 0, 1);
    }
    return true;
}

std::thread recv_one_byte(int32_t s, call_result& call) {
    return std::thread([s, &call] {
        unsigned char byte = 0;
        call.started = true;
        call.result = platform::posix_recv(s, &byte, 1, 0);
        call.error = platform::posix_sock_errno();
        call.byte = byte;
        call.done = true;
    });
}

}  // namespace

TEST(sock_transfer, bytes_cross_both_ways_and_the_peers_close_reads_as_zero) {
    connected_pair pair;
    EXPECT_EQ(5, platform::posix_send(pair.client, "GET /", 5, 0));
    char got[8] = {};
    EXPECT_EQ(5, ::recv(pair.peer, got, 5, MSG_WAITALL));
    EXPECT_STREQ("GET /", got);
    ASSERT_TRUE(pair.peer_sends("\xC8OK"));
    unsigned char buffer[16] = {};
    EXPECT_EQ(3, platform::posix_recv(pair.client, buffer, sizeof buffer, 0));
    EXPECT_EQ(0xC8, buffer[0]);
    shutdown(pair.peer, SHUT_WR);
    EXPECT_EQ(0, platform::posix_recv(pair.client, buffer, sizeof buffer, 0));
}

TEST(sock_errors, a_refused_connect_gives_the_bsd_number) {
    SKIP_WHERE_SO_ERROR_IS_UNTRANSLATED();
    sockaddr_in closed_port{};
    {
        loopback_listener gone;  // a port that was listening and no longer is
        closed_port = gone.address();
    }
    const int32_t s = platform::posix_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(FD_CLOEXEC, fcntl(s, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(-1, platform::posix_connect(s, &closed_port, 16));
    EXPECT_EQ(platform::SOCECONNREFUSED, platform::posix_sock_errno());
    platform::posix_soclose(s);
}

TEST(sock_errors, failed_calls_give_the_bsd_numbers) {
    loopback_listener listener;
    int32_t s = platform::posix_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(FD_CLOEXEC, fcntl(s, F_GETFD) & FD_CLOEXEC);
    unsigned char byte = 0;
    EXPECT_EQ(-1, platform::posix_recv(s, &byte, 1, 0));  // not connected
    EXPECT_EQ(10057, platform::posix_sock_errno());
    ASSERT_EQ(0, platform::posix_connect(s, &listener.address(), 16));
    EXPECT_EQ(-1, platform::posix_connect(s, &listener.address(), 16));
    EXPECT_EQ(platform::SOCEISCONN, platform::posix_sock_errno());
    // Sending after our own shutdown: a plain error, and no SIGPIPE ends the test program.
    shutdown(s, SHUT_WR);
    EXPECT_EQ(-1, platform::posix_send(s, "x", 1, 0));
    EXPECT_EQ(10032, platform::posix_sock_errno());
    platform::posix_soclose(s);
    EXPECT_EQ(-1, platform::posix_recv(s, &byte, 1, 0));  // closed
    EXPECT_EQ(10009, platform::posix_sock_errno());

    int not_socket[2];
    ASSERT_EQ(0, pipe(not_socket));
    EXPECT_EQ(-1, platform::posix_recv(not_socket[0], &byte, 1, 0));
    EXPECT_EQ(platform::SOCENOTSOCK, platform::posix_sock_errno());
    close(not_socket[0]);
    close(not_socket[1]);
}

// A receive on a silent server, cancelled from another thread: it fails with 10004 and the
// socket stays open and usable, with no cancel left over for the next call.
TEST(sock_cancel, ends_a_blocked_receive_and_leaves_the_socket_open) {
    connected_pair pair;
    call_result call;
    std::thread receiver = recv_one_byte(pair.client, call);
    while (!call.started.load()) {
    }
    bool ended = cancel_until_done(pair.client, call);
    if (!ended) {
        pair.peer_sends("!");  // let the thread go before failing
    }
    receiver.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(-1, call.result.load());
    EXPECT_EQ(platform::SOCEINTR, call.error.load());

    ASSERT_TRUE(pair.peer_sends("z"));
    unsigned char byte = 0;
    EXPECT_EQ(1, platform::posix_recv(pair.client, &byte, 1, 0));
    EXPECT_EQ('z', byte);
}

// A cancel with no call in progress, or for another socket, or of -1, reaches no call.
TEST(sock_cancel, reaches_only_a_call_in_progress_on_its_own_socket) {
    connected_pair pair;
    connected_pair other;
    EXPECT_EQ(0, platform::posix_so_cancel(pair.client));  // nothing in progress
    ASSERT_TRUE(pair.peer_sends("a"));
    unsigned char byte = 0;
    EXPECT_EQ(1, platform::posix_recv(pair.client, &byte, 1, 0));
    EXPECT_EQ('a', byte);

    call_result call;
    std::thread receiver = recv_one_byte(pair.client, call);
    while (!call.started.load()) {
    }
    for (int i = 0; i < 50 && !call.done.load(); ++i) {
        platform::posix_so_cancel(other.client);
        platform::posix_so_cancel(-1);
        poll(nullptr, 0, 1);
    }
    ASSERT_TRUE(pair.peer_sends("b"));
    receiver.join();
    EXPECT_EQ(1, call.result.load());
    EXPECT_EQ('b', call.byte.load());
}

// Many quick receives while another thread cancels without pause: each call either takes
// its byte or fails with 10004, no byte is lost to a cancelled call, and nothing stalls.
TEST(sock_cancel, quick_receives_under_repeated_cancels_lose_no_byte) {
    connected_pair pair;
    constexpr int total = 300;
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        for (int i = 0; i < total && !stop.load(); ++i) {
            unsigned char value = static_cast<unsigned char>(i);
            if (::send(pair.peer, &value, 1, MSG_NOSIGNAL) != 1)
                return;
        }
    });
    std::thread canceller([&] {
        while (!stop.load()) platform::posix_so_cancel(pair.client);
    });
    int received = 0;
    bool in_order = true;
    bool only_cancels = true;
    for (int calls = 0; received < total && calls < 1000000; ++calls) {
        unsigned char byte = 0;
        int32_t got = platform::posix_recv(pair.client, &byte, 1, 0);
        if (got == 1) {
            in_order = in_order && byte == static_cast<unsigned char>(received);
            ++received;
        } else if (got != -1 || platform::posix_sock_errno() != platform::SOCEINTR) {
            only_cancels = false;
            break;
        }
    }
    stop = true;
    canceller.join();
    sender.join();
    EXPECT_EQ(total, received);
    EXPECT_TRUE(in_order);
    EXPECT_TRUE(only_cancels);
    // With the cancels over, no mark of theirs is left for the next call.
    ASSERT_TRUE(pair.peer_sends("E"));
    unsigned char last = 0;
    EXPECT_EQ(1, platform::posix_recv(pair.client, &last, 1, 0));
    EXPECT_EQ('E', last);
}

// A connect that the server never completes (its backlog is full) ends at the cancel too.
TEST(sock_cancel, ends_a_blocked_connect) {
    loopback_listener full(0);
    int fillers[4];
    for (int& f : fillers) {
        f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(f, reinterpret_cast<const sockaddr*>(&full.address()), sizeof(sockaddr_in));
    }
    int32_t s = platform::posix_socket(AF_INET, SOCK_STREAM, 0);
    call_result call;
    std::thread connector([&] {
        call.started = true;
        call.result = platform::posix_connect(s, &full.address(), 16);
        call.error = platform::posix_sock_errno();
        call.done = true;
    });
    while (!call.started.load()) {
    }
    bool ended = cancel_until_done(s, call);
    connector.join();                     // a connect that does complete also ends the thread
    bool open = fcntl(s, F_GETFD) != -1;  // the caller closes it, not the cancel
    platform::posix_soclose(s);
    for (int f : fillers) close(f);
    if (call.result.load() == 0)
        GTEST_SKIP() << "the kernel completed the connect in spite of the full backlog";
    EXPECT_TRUE(ended);
    EXPECT_EQ(-1, call.result.load());
    EXPECT_EQ(platform::SOCEINTR, call.error.load());
    EXPECT_TRUE(open);
}

// A send into a peer that reads nothing blocks once the buffers are full; the cancel ends it.
TEST(sock_cancel, ends_a_blocked_send) {
    connected_pair pair;
    int small = 4096;
    setsockopt(pair.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(pair.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    call_result call;
    std::thread sender([&] {
        static const std::string block(65536, 'x');
        call.started = true;
        int32_t sent = 0;
        for (int i = 0; i < 10000 && sent >= 0; ++i)
            sent = platform::posix_send(pair.client, block.data(), int32_t(block.size()), 0);
        call.result = sent;
        call.error = platform::posix_sock_errno();
        call.done = true;
    });
    while (!call.started.load()) {
    }
    bool ended = cancel_until_done(pair.client, call);
    if (!ended)
        shutdown(pair.peer, SHUT_RDWR);  // let the thread go before failing
    sender.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(-1, call.result.load());
    EXPECT_EQ(platform::SOCEINTR, call.error.load());
}

// A signal while the only thread waits in a receive from a silent server: the handler runs.
TEST(sock_signal, a_signal_during_a_blocked_receive_runs_its_handler) {
    child_program child([](int ready_fd) {
        platform::signal(SIGTERM, [](int sig) { _exit(100 + sig); });
        loopback_listener silent;
        int32_t s = platform::posix_socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0 || platform::posix_connect(s, &silent.address(), 16) != 0)
            return 4;
        child_program::report_ready(ready_fd);
        unsigned char byte = 0;
        platform::posix_recv(s, &byte, 1, 0);
        return 2;  // the receive ended without the signal
    });
    ASSERT_TRUE(child.start());
    ASSERT_TRUE(child.wait_ready());
    child.send_signal(SIGTERM);
    EXPECT_EQ(100 + SIGTERM, child.wait(std::chrono::seconds(10)).status);
}

