#pragma once
// A service manager's end of the notify socket, for tests: a datagram socket bound to a path
// or to an abstract name, that collects what the agent sends.

#include <chrono>
#include <string>
#include <vector>

class notify_listener {
public:
    // address: an absolute path, or '@' and an abstract name (the form NOTIFY_SOCKET takes).
    explicit notify_listener(std::string address);
    ~notify_listener();
    notify_listener(const notify_listener&) = delete;
    notify_listener& operator=(const notify_listener&) = delete;

    bool bound() const { return fd_ >= 0; }
    const std::string& address() const { return address_; }

    // Reads datagrams until one holds text, for at most deadline; true when it came.
    bool wait_for(const std::string& text, std::chrono::milliseconds deadline);
    // Reads whatever datagrams are already queued.
    void drain();
    // Every datagram received so far, in order.
    const std::vector<std::string>& messages() const { return messages_; }

private:
    bool receive(int wait_ms);

    std::string address_;
    int fd_ = -1;
    std::vector<std::string> messages_;
};
