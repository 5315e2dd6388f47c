#pragma once
// What korvane-sim and korvane-bench-server share: the three ways a body can end, the
// answer built in each, and a send that takes it all.

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

// counted: Content-Length; chunked: HTTP/1.1 chunks; close: the body ends at the close.
enum class body_mode { counted, chunked, close };

// The mode an option names ("counted", "chunked" or "close"); false for any other name.
inline bool parse_body_mode(const std::string& name, body_mode& mode) {
    if (name == "counted")
        mode = body_mode::counted;
    else if (name == "chunked")
        mode = body_mode::chunked;
    else if (name == "close")
        mode = body_mode::close;
    else
        return false;
    return true;
}

inline const char* body_mode_name(body_mode mode) {
    switch (mode) {
        case body_mode::counted:
            return "counted";
        case body_mode::chunked:
            return "chunked";
        case body_mode::close:
            return "close";
    }
    return "?";
}

// A 200 answer whose body is the pieces joined, in the chosen mode; chunked bodies go as one
// chunk per piece.
inline std::string build_answer(body_mode mode, const char* content_type,
                                const std::vector<std::string>& pieces) {
    std::string body;
    for (const auto& p : pieces) body += p;
    std::string out;
    switch (mode) {
        case body_mode::counted:
            out = "HTTP/1.0 200 OK\r\nContent-Type: " + std::string(content_type) +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            break;
        case body_mode::chunked: {
            out = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(content_type) +
                  "\r\nTransfer-Encoding: chunked\r\n\r\n";
            for (const auto& p : pieces) {
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", p.size());
                out += size + p + "\r\n";
            }
            out += "0\r\n\r\n";
            break;
        }
        case body_mode::close:
            out =
                "HTTP/1.0 200 OK\r\nContent-Type: " + std::string(content_type) + "\r\n\r\n" + body;
            break;
    }
    return out;
}

// Sends all of bytes, going on after a signal; false when the peer has gone.
inline bool send_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}
