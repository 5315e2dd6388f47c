/*
 * Binds a Unix datagram socket in the constructor and stores its descriptor only when bind
 * succeeds, so a failed setup leaves fd_ at -1 and receive returns false at once. receive is the
 * one place that reads: it appends a datagram to messages_, and both wait_for and drain are loops
 * around it.
 */
#include "tests/support/notify_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>

notify_listener::notify_listener(std::string address) : address_(std::move(address)) {
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // A path must leave room for its terminating zero, which the zeroed structure supplies; an
    // empty address would break the address_[0] test below.
    if (address_.empty() || address_.size() >= sizeof where.sun_path)
        return;
    std::memcpy(where.sun_path, address_.data(), address_.size());
    // A leading zero byte selects the abstract namespace. A real path is unlinked first, because
    // bind fails on a name that already exists.
    if (address_[0] == '@')
        where.sun_path[0] = '\0';
    else
        unlink(address_.c_str());
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The exact length: an abstract name is matched on all of its bytes.
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + address_.size());
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&where), length) == 0)
        fd_ = fd;
    else if (fd >= 0)
        close(fd);
}

notify_listener::~notify_listener() {
    if (fd_ >= 0)
        close(fd_);
    if (!address_.empty() && address_[0] == '/')
        unlink(address_.c_str());
}

bool notify_listener::receive(int wait_ms) {
    if (fd_ < 0)
        return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) != 1)
        return false;
    std::array<char, 4096> buffer{};
    const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0)
        return false;
    messages_.emplace_back(buffer.data(), size_t(n));
    return true;
}

bool notify_listener::wait_for(const std::string& text, std::chrono::milliseconds deadline) {
    for (const std::string& m : messages_)
        if (m.find(text) != std::string::npos)
            return true;
    // The end is fixed once, so datagrams without the text shorten the remaining wait instead of
    // restarting it.
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !receive(int(left.count())))
            return false;
        if (messages_.back().find(text) != std::string::npos)
            return true;
    }
}

void notify_listener::drain() {
    while (receive(0)) {
    }
}
