#pragma once
// A scripted socket layer for tests.
//
// `fake_sockets` swaps the socket entries of platform::hooks (socket, connect, send, recv,
// soclose, so_cancel, sock_errno, gethostbyname, getservbyname) for fakes while it lives, and
// restores them in its destructor. Only one may live at a time.
//
//     fake_sockets net;
//     net.add_service("www-http", "tcp", 80);
//     net.script_recvs({"HTTP/1.0 200 OK\r\n", "\r\n", 0});  // two receives, then a close
//     agent.socket_handle = net.open();                       // or let connect_socket open one
//     ... run the code under test ...
//     EXPECT_EQ("GET / HTTP/1.0\r\n", net.sends()[0]);
//
// Every fake call on a socket that is not open fails with 10038 (ENOTSOCK). A so_cancel on an
// open socket makes the call under way on it (see `during_call`) fail with 10004.

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/hooks_guard.h"

// What the peer does at one receive: hand over bytes, close the connection, or fail.
//   "text" or std::string  the bytes; a chunk longer than the receive asks for is handed out
//                          over several receives
//   0                      the peer closes: the receive returns 0
//   any other number       the receive fails (-1) with that socket error number
// An empty chunk counts as a close.
struct recv_step {
    recv_step(const char* text) : bytes(text) {}             // NOLINT: implicit, for brace lists
    recv_step(std::string text) : bytes(std::move(text)) {}  // NOLINT
    recv_step(int32_t code) : error(code) {}                 // NOLINT
    std::string bytes;
    int32_t error = 0;
};

class fake_sockets {
public:
    fake_sockets();
    ~fake_sockets();
    fake_sockets(const fake_sockets&) = delete;
    fake_sockets& operator=(const fake_sockets&) = delete;

    // A fresh open socket number, as if connect_socket had connected it.
    int32_t open();

    // Scripting. Each replaces what was scripted before.
    void script_socket(int32_t error);   // the next socket() fails with this number (0: none)
    void script_connect(int32_t error);  // every later connect: 0 succeeds, else fails so
    // One entry per send call, in order: a count accepts at most that many bytes, -1 fails
    // with error. Once the list is used up, every send accepts all it is given.
    void script_sends(std::vector<int32_t> counts, int32_t error);
    // One step per receive; once used up, every receive reports a close (0).
    void script_recvs(std::vector<recv_step> steps);
    // The name table of gethostbyname: name -> address bytes (network order). The length of
    // the entry is the number of bytes given, so odd lengths can be tried.
    void add_host(const std::string& name, std::vector<unsigned char> address);
    // The services table of getservbyname; port in host byte order (the fake gives network
    // order, as the database does).
    void add_service(const std::string& name, const std::string& proto, uint16_t port);
    // The calling thread's last socket error number, as if an earlier call had failed; lookups
    // that find nothing leave it unchanged.
    void set_errno(int32_t error);

    // Runs inside every connect, send and receive, after the call has been recorded and while
    // the watchdog is armed: a test can tick the watchdog, move a clock or look at the state.
    std::function<void()> during_call;

    // Forgets what the code under test did (the records below), keeping the scripts, the
    // tables and the open sockets: a fuzzer reuses one fake for millions of runs.
    void clear_records();

    // What the code under test did. Read these on the test's thread once the calls are over.
    std::string sent() const;                    // every byte accepted, in order
    std::vector<std::string> sends() const;      // bytes accepted, one entry per send call
    std::vector<int32_t> send_watch() const;     // watchdog_seconds seen at each send
    std::vector<int32_t> recv_watch() const;     // ... at each receive
    std::vector<int32_t> connect_watch() const;  // ... at each connect
    int recv_calls() const;
    int sockets_created() const;
    std::array<int32_t, 3> last_socket_args() const;  // domain, type, protocol
    int closes() const;                               // soclose calls, whatever their socket
    std::vector<int32_t> cancels() const;             // the socket number of each so_cancel
    bool is_open(int32_t s) const;
    std::vector<std::string> host_lookups() const;     // names asked of gethostbyname
    std::vector<std::string> service_lookups() const;  // "name/proto" asked of getservbyname
    sockaddr_in last_address() const;                  // the record of the last connect
    const sockaddr_in* last_address_pointer() const;   // where it was
    int32_t last_address_length() const;

private:
    friend struct fake_socket_calls;
    // Whether s is open; when it was cancelled, clears that and reports the cancel.
    int32_t check_call(int32_t s);

    hooks_guard hooks_;
    mutable std::mutex lock_;  // so_cancel may come from the Monitor Thread
    int32_t next_socket_ = 7;
    std::set<int32_t> open_;
    std::set<int32_t> cancelled_;
    int32_t socket_error_ = 0;
    int32_t connect_error_ = 0;
    std::vector<int32_t> send_counts_;
    size_t send_next_ = 0;
    int32_t send_error_ = 0;
    std::vector<recv_step> recv_steps_;
    size_t recv_next_ = 0;
    std::map<std::string, std::vector<unsigned char>> hosts_;
    std::map<std::pair<std::string, std::string>, uint16_t> services_;

    std::vector<std::string> sends_;
    std::vector<int32_t> send_watch_;
    std::vector<int32_t> recv_watch_;
    std::vector<int32_t> connect_watch_;
    int recv_calls_ = 0;
    int sockets_created_ = 0;
    std::array<int32_t, 3> socket_args_{};
    int closes_ = 0;
    std::vector<int32_t> cancels_;
    std::vector<std::string> host_lookups_;
    std::vector<std::string> service_lookups_;
    sockaddr_in last_address_{};
    const sockaddr_in* last_address_pointer_ = nullptr;
    int32_t last_address_length_ = 0;
};
