// korvane-bench-server: the one loopback server every client of the benchmark talks to.
//
//   korvane-bench-server --port-file FILE --log FILE [--body counted|chunked|close]
//                        [--size BYTES] [--max-seconds N] [--port N]
//
// A request for /webclient/... gets the agent's result ("200"), one for /nic/update the
// dyndns answer ("good A.B.C.D"); any other path gets the address-echo page: a short HTML
// line, or with --size a page of exactly that many bytes in 80-byte lines, the address on the
// first, sent counted, in 64 KiB chunks, or until the close. Each request is logged as one
// line, "ARRIVAL_NS KIND PATH", stamped with CLOCK_MONOTONIC when its empty line has arrived.
// Connections are served one at a time; the server stops by itself after --max-seconds or at
// SIGTERM.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/monotonic.h"
#include "sim/http_answer.h"

namespace {

constexpr const char* address = "198.51.100.23";
constexpr size_t chunk_bytes = 64 * 1024;
constexpr size_t line_bytes = 80;

volatile sig_atomic_t stop = 0;
void on_stop(int) {
    stop = 1;
}

// The echo page of exactly size bytes: the address line, then lines of letters, each of
// line_bytes with its line feed, the last one cut to fit. No digits besides the address, so
// every client finds the same one.
std::string sized_page(size_t size) {
    std::string page = "<p>Current IP Address: " + std::string(address) + "</p>";
    page.resize(line_bytes - 1, ' ');
    page += '\n';
    std::string line(line_bytes - 1, 'x');
    line += '\n';
    while (page.size() < size) page += line;
    page.resize(size);
    return page;
}

// The page in pieces of chunk_bytes: chunked, each piece is a chunk.
std::vector<std::string> in_chunks(const std::string& page) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < page.size(); at += chunk_bytes)
        pieces.push_back(page.substr(at, chunk_bytes));
    return pieces;
}

// Reads up to the request's empty line (bounded) and returns its target; empty when the peer
// left or sent nonsense.
std::string read_request(int fd, long long deadline) {
    std::string data;
    while (data.find("\r\n\r\n") == std::string::npos && data.find("\n\n") == std::string::npos) {
        if (data.size() > 16384 || stop != 0)
            return "";
        const long long left_ms = (deadline - monotonic_ns()) / 1000000;
        if (left_ms <= 0)
            return "";
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(left_ms > 1000 ? 1000 : left_ms));
        if (ready < 0 && errno != EINTR)
            return "";
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return "";
        data.append(buffer, size_t(n));
    }
    const size_t first = data.find(' ');
    const size_t second = first == std::string::npos ? first : data.find(' ', first + 1);
    if (second == std::string::npos)
        return "";
    return data.substr(first + 1, second - first - 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string port_file;
    std::string log_file;
    body_mode mode = body_mode::counted;
    long size = 0;
    long max_seconds = 600;
    long port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--port-file") {
            port_file = value;
        } else if (name == "--log") {
            log_file = value;
        } else if (name == "--body") {
            if (!parse_body_mode(value, mode))
                return 2;
        } else if (name == "--size") {
            size = std::strtol(value, nullptr, 10);
            if (size < 0 || size > 64L * 1024 * 1024)
                return 2;
        } else if (name == "--max-seconds") {
            max_seconds = std::strtol(value, nullptr, 10);
            if (max_seconds < 1 || max_seconds > 86400)
                return 2;
        } else if (name == "--port") {
            port = std::strtol(value, nullptr, 10);
            if (port < 0 || port > 65535)
                return 2;
        } else {
            std::fprintf(stderr, "korvane-bench-server: unknown option %s\n", name.c_str());
            return 2;
        }
    }
    if (port_file.empty() || log_file.empty()) {
        std::fprintf(stderr,
                     "usage: korvane-bench-server --port-file FILE --log FILE "
                     "[--body counted|chunked|close] [--size BYTES] [--max-seconds N] "
                     "[--port N]\n");
        return 2;
    }
    FILE* log = std::fopen(log_file.c_str(), "a");
    if (log == nullptr)
        return 3;

    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Port 0 (the default): the system picks a free one, so no address reuse is asked for. A
    // fixed port is for a private network namespace, where the system's services database
    // gives the agent port 80 and no one else listens.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("korvane-bench-server: listen");
        return 3;
    }
    const std::string temp = port_file + ".tmp";
    FILE* pf = std::fopen(temp.c_str(), "w");
    if (pf == nullptr || std::fprintf(pf, "%d\n", ntohs(addr.sin_port)) < 0 ||
        std::fclose(pf) != 0 || std::rename(temp.c_str(), port_file.c_str()) != 0)
        return 3;

    const std::string page =
        size > 0 ? sized_page(size_t(size))
                 : "<html><head><title>Current IP Check</title></head><body>Current IP Address: " +
                       std::string(address) + "</body></html>";
    // Built once: every request of a kind gets the same answer.
    const std::string echo_answer = build_answer(mode, "text/html", in_chunks(page));
    const std::string agent_answer = build_answer(body_mode::counted, "text/plain", {"200"});
    const std::string dyndns_answer =
        build_answer(body_mode::counted, "text/plain", {std::string("good ") + address});
    const long long deadline = monotonic_ns() + max_seconds * 1000000000LL;
    while (stop == 0 && monotonic_ns() < deadline) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 500) <= 0)
            continue;
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        const std::string target = read_request(fd, deadline);
        const long long arrival = monotonic_ns();
        if (!target.empty()) {
            const bool agent_update = target.rfind("/webclient/", 0) == 0;
            const bool dyndns_update = target.rfind("/nic/update", 0) == 0;
            // The path alone: the query of an update holds the account's key.
            const std::string path = target.substr(0, target.find('?'));
            std::fprintf(log, "%lld %s %.60s\n", arrival,
                         agent_update || dyndns_update ? "update" : "echo", path.c_str());
            std::fflush(log);
            send_all(fd, agent_update ? agent_answer : dyndns_update ? dyndns_answer : echo_answer);
        }
        shutdown(fd, SHUT_WR);
        close(fd);
    }
    close(listener);
    return 0;
}
