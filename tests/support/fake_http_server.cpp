/*
 * Plays scripted TCP conversations on loopback from one background thread. The constructors bind a
 * listener and start run(), which takes one client at a time and hands it, with its script, to
 * serve(); the step builders only fill in the records that serve() switches on. The thread waits
 * through wait_for, which polls the wake-up pipe beside the socket, so one byte written by the
 * destructor ends whatever it is waiting for. Received bytes and the done flag are shared with the
 * test's thread under lock_.
 */
#include "tests/support/fake_http_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace fake_http {

step send_bytes(std::string bytes) {
    return step{step::kind::send, std::move(bytes), 0};
}
step drip_bytes(std::string bytes, int ms) {
    return step{step::kind::drip, std::move(bytes), ms};
}
step pause_ms(int ms) {
    return step{step::kind::pause, {}, ms};
}
step send_reset() {
    return step{step::kind::reset, {}, 0};
}
step close_now() {
    return step{step::kind::close, {}, 0};
}
step stall() {
    return step{step::kind::stall, {}, 0};
}
step read_request() {
    return step{step::kind::read_request, {}, 0};
}

}  // namespace fake_http

namespace {

using clock_type = std::chrono::steady_clock;

// stop covers both a written wake-up pipe and a failed poll, so callers give up on either in the
// same way.
enum class ready { yes, timed_out, stop };

// Waits until fd has events (fd -1: none wanted), the deadline passes or the wake-up pipe
// is written.
ready wait_for(int fd, short events, int wake_fd, clock_type::time_point deadline) {
    for (;;) {
        // The time left is worked out afresh on every turn, so a poll cut short by a signal does
        // not stretch the deadline. The cast drops fractions: 0.6 ms left counts as 0 and ends the
        // wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now())
                .count();
        if (left <= 0)
            return ready::timed_out;
        pollfd fds[2] = {{wake_fd, POLLIN, 0}, {fd, events, 0}};
        // The pipe is the first entry, so a count of 1 leaves the socket out when fd is -1. One
        // poll lasts at most 1000000 ms to stay within int; a longer wait goes round the loop
        // again.
        const int n = poll(fds, fd < 0 ? 1 : 2, int(left > 1000000 ? 1000000 : left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ready::stop;
        // The pipe is looked at before the socket, so a stop wins when both are ready. Its byte is
        // never read, which keeps the pipe readable and ends all later waits at once too.
        if (fds[0].revents != 0)
            return ready::stop;
        // A hang-up or error reported by poll also counts as ready; the recv or send that follows
        // finds out which it was.
        if (fd >= 0 && fds[1].revents != 0)
            return ready::yes;
    }
}

}  // namespace

// The count comes from the member scripts_, not from the parameter, which has been moved from by
// then. This relies on scripts_ being declared before connections_.
fake_http_server::fake_http_server(std::vector<fake_http::script> scripts, int deadline_ms)
    : scripts_(std::move(scripts)), connections_(scripts_.size()), deadline_ms_(deadline_ms) {
    start();
}

fake_http_server::fake_http_server(fake_http::script one, int times, int deadline_ms)
    : scripts_{std::move(one)},
      connections_(times < 0 ? 0 : size_t(times)),
      deadline_ms_(deadline_ms) {
    start();
}

void fake_http_server::start() {
    if (pipe2(wake_, O_CLOEXEC) != 0)
        std::abort();
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        std::abort();
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 128) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    port_ = ntohs(address.sin_port);
    // The thread starts last because run() uses the listener and the pipe from its first step.
    thread_ = std::thread([this] { run(); });
}

fake_http_server::~fake_http_server() {
    const char stop = 's';
    if (write(wake_[1], &stop, 1) < 0) {
        // The pipe is ours and empty: a failed write leaves only the deadlines to end the thread.
    }
    // The join must come before the closes, as the thread may still be polling these descriptors.
    if (thread_.joinable())
        thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::vector<std::string> fake_http_server::requests() const {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

bool fake_http_server::wait_done(int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    return done_changed_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return done_; });
}

// Past the end the last script repeats: with one script and three connections, indexes 0, 1 and 2
// all give scripts_[0]. scripts_ must not be empty, which run() checks first.
const fake_http::script& fake_http_server::plan_for(size_t index) const {
    return scripts_[index < scripts_.size() ? index : scripts_.size() - 1];
}

void fake_http_server::run() {
    for (size_t index = 0;; ++index) {
        if (index >= connections_ || scripts_.empty())
            break;
        const auto deadline = clock_type::now() + std::chrono::milliseconds(deadline_ms_);
        if (wait_for(listener_, POLLIN, wake_[0], deadline) != ready::yes)
            break;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
            continue;
        {
            // The entry is added before serving, so requests_.back() belongs to this client
            // throughout serve(), and a client that sends nothing still shows up as an empty
            // string.
            std::lock_guard<std::mutex> hold(lock_);
            requests_.emplace_back();
        }
        serve(client, plan_for(index));
    }
    std::lock_guard<std::mutex> hold(lock_);
    done_ = true;
    done_changed_.notify_all();
}

void fake_http_server::serve(int client, const fake_http::script& plan) {
    using fake_http::step;
    const auto deadline = clock_type::now() + std::chrono::milliseconds(deadline_ms_);
    std::string seen;  // this connection's bytes, also kept in requests_

    // Reads what is there; false at the end of data, an error, the deadline or the stop.
    const auto take_input = [&]() {
        if (wait_for(client, POLLIN, wake_[0], deadline) != ready::yes)
            return false;
        char bytes[4096];
        const ssize_t n = recv(client, bytes, sizeof bytes, 0);
        // Nothing to read after all is no failure: the caller loops and waits again under the same
        // deadline.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        if (n <= 0)
            return false;
        seen.append(bytes, size_t(n));
        std::lock_guard<std::mutex> hold(lock_);
        requests_.back().append(bytes, size_t(n));
        return true;
    };
    const auto put = [&](const char* bytes, size_t count) {
        while (count > 0) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
            // could kill the test process.
            const ssize_t n = ::send(client, bytes, count, MSG_NOSIGNAL);
            if (n > 0) {
                bytes += n;
                count -= size_t(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (wait_for(client, POLLOUT, wake_[0], deadline) != ready::yes)
                return false;
        }
        return true;
    };
    const auto pause = [&](int ms) {
        auto until = clock_type::now() + std::chrono::milliseconds(ms);
        if (until > deadline)
            until = deadline;
        // Running out of time is the good outcome here; only a stop makes a pause fail.
        return wait_for(-1, 0, wake_[0], until) == ready::timed_out;
    };

    bool going = true;
    for (const step& next : plan) {
        if (!going)
            break;
        switch (next.what) {
            case step::kind::send:
                going = put(next.bytes.data(), next.bytes.size());
                break;
            case step::kind::drip:
                for (size_t i = 0; going && i < next.bytes.size(); ++i)
                    going = put(&next.bytes[i], 1) && pause(next.ms);
                break;
            case step::kind::pause:
                going = pause(next.ms);
                break;
            case step::kind::reset: {
                const linger abort_close{1, 0};
                setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
                ::close(client);
                // This returns directly because the ending below would use and close a descriptor
                // that is already closed.
                return;
            }
            case step::kind::close:
                ::close(client);
                return;
            case step::kind::stall:
                wait_for(-1, 0, wake_[0], deadline);
                going = false;
                break;
            // seen keeps all the bytes of the connection, so bytes that arrived beyond the empty
            // line still count.
            case step::kind::read_request:
                while (going && seen.find("\r\n\r\n") == std::string::npos) going = take_input();
                break;
        }
    }
    if (going) {
        // A clean end: the client reads its end of data, closes, and nothing it sent is left
        // unread to turn the close into a reset.
        shutdown(client, SHUT_WR);
        while (take_input()) {
        }
    }
    ::close(client);
}
