#include "web/transfer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "agent/base/log.h"
#include "agent/base/state.h"
#include "agent/base/text.h"
#include "platform/hooks.h"
#include "web/connection.h"
#include "web/shown_text.h"

static_assert(exchange_limit_seconds == 120, "the limit line names 120 seconds");

namespace {

// Whether the data of the connection last ended with the peer's close. Main thread only.
bool closed_by_peer = false;

}  // namespace

bool data_closed_cleanly() {
    return closed_by_peer;
}

void close_connection() {
    const int32_t s = agent.socket_handle.load();
    if (s == -1)
        return;
    platform::soclose(s);
    agent.socket_handle = -1;
}

namespace {

// Sends length bytes of data whole, each send armed with the watchdog anew. False after
// logging a failed send, with the bytes still unsent; the connection is then closed.
bool send_whole(const char* data, size_t length) {
    size_t remaining = length;
    const char* next = data;
    while (remaining > 0) {
        const auto offered = int32_t(std::min<size_t>(remaining, INT32_MAX));
        agent.watchdog_seconds = watchdog_limit_seconds;
        int32_t sent = platform::send(agent.socket_handle.load(), next, offered, 0);
        // A blocking stream socket never accepts nothing; retrying such a send could spin for
        // ever, so it fails like an error.
        const int32_t error = sent > 0 ? 0 : platform::sock_errno();
        agent.watchdog_seconds = 0;
        if (sent <= 0) {
            log_format(0, "*** ERROR %d in soputs() sending %d bytes to socket %d.", error,
                       int(std::min<size_t>(remaining, INT32_MAX)), agent.socket_handle.load());
            close_connection();
            return false;
        }
        sent = std::min(sent, offered);  // a layer claiming more than it was given
        next += sent;
        remaining -= size_t(sent);
    }
    return true;
}

}  // namespace

int soputs(const char* text, int request_line) {
    if (text == nullptr)
        text = "";
    const size_t length = std::strlen(text);
    if (!send_whole(text, length))
        return 0;
    show_exchanged(request_line != 0 ? "CREQ> " : "CHDR> ", text, length, shown_as::sent);
    return 1;
}

int soputs_gathered(std::span<const char* const> lines) {
    std::array<char, gathered_request_size> request{};
    size_t length = 0;
    for (const char* line : lines) {
        if (line == nullptr)
            line = "";
        const size_t line_length = std::strlen(line);
        if (line_length > request.size() - length) {
            // Larger than any request the agent makes: sent line by line instead.
            for (size_t k = 0; k < lines.size(); ++k) {
                if (soputs(lines[k], k == 0 ? 1 : 0) == 0)
                    return 0;
            }
            return 1;
        }
        std::memcpy(request.data() + length, line, line_length);
        length += line_length;
    }
    const bool sent = send_whole(request.data(), length);
    wipe(request);  // an update's request line holds the key, encoded
    if (!sent)
        return 0;
    for (size_t k = 0; k < lines.size(); ++k) {
        const char* line = lines[k] == nullptr ? "" : lines[k];
        show_exchanged(k == 0 ? "CREQ> " : "CHDR> ", line, std::strlen(line), shown_as::sent);
    }
    return 1;
}

int sogetc() {
    if (agent.recv_pos < agent.recv_fill)
        return agent.recv_buffer[size_t(agent.recv_pos++)];
    agent.recv_pos = 0;
    agent.recv_fill = 0;
    const int32_t s = agent.socket_handle.load();
    if (s == -1)
        return -1;
    closed_by_peer = false;

    // The exchange as a whole has a limit: the watch of this receive never runs past it.
    int32_t watch = watchdog_limit_seconds;
    if (agent.exchange_deadline_ms != 0) {
        const int64_t left_ms = agent.exchange_deadline_ms - platform::monotonic_ms();
        if (left_ms <= 0) {
            log_format(0, "*** ERROR - Reply on socket %d not complete after 120 seconds.", s);
            close_connection();
            return -1;
        }
        // Never below 2: a watch of one second can run out before the receive has begun, and
        // a cancel that finds no call leaves the receive with no watch at all.
        const int64_t left_seconds = std::max<int64_t>(2, (left_ms + 999) / 1000);
        if (left_seconds < watch)
            watch = int32_t(left_seconds);
    }

    agent.watchdog_seconds = watch;
    int32_t n = platform::recv(s, agent.recv_buffer.data(), int32_t(agent.recv_buffer.size()), 0);
    const int32_t error = n < 0 ? platform::sock_errno() : 0;
    agent.watchdog_seconds = 0;

    if (n > 0) {
        agent.recv_fill = std::min(n, int32_t(agent.recv_buffer.size()));
        agent.recv_pos = 1;
        return agent.recv_buffer[0];
    }
    if (n == 0) {
        closed_by_peer = true;
        log_message(1, "Zero bytes received in sogetc().");
    } else if (error == platform::SOCECONNRESET) {
        log_message(1, "Connection closed by server.");
    } else if (error == platform::SOCEINTR && agent.exchange_deadline_ms != 0 &&
               (watch < watchdog_limit_seconds ||
                platform::monotonic_ms() >= agent.exchange_deadline_ms)) {
        // The cancel came from a watch that the exchange limit had shortened (or that would
        // have outlived it): the limit is what ended the reply.
        log_format(0, "*** ERROR - Reply on socket %d not complete after 120 seconds.", s);
    } else {
        log_format(0, "*** ERROR %d in sogetc() reading socket %d.", error, s);
    }
    close_connection();
    return -1;
}

namespace {

// An empty receive buffer is refilled through sogetc, which also meets and logs the end of data;
// the byte it hands out goes back, so a copy out of the buffer takes it with the rest. False at
// the end of data.
bool refill_if_empty() {
    if (agent.recv_pos < agent.recv_fill)
        return true;
    if (sogetc() == -1)
        return false;
    --agent.recv_pos;
    return true;
}

}  // namespace

int sogets(char* buffer, int size) {
    if (buffer == nullptr || size < 1)
        return -1;
    std::memset(buffer, 0, size_t(size));
    if (size < 2 || agent.socket_handle.load() == -1)
        return -1;
    int count = 0;
    for (;;) {
        if (!refill_if_empty())
            return count > 0 ? count : -1;
        // Full: the next byte stays and opens the next line. It has been fetched (above) as
        // a byte at a time would fetch it, so the receives are the same.
        if (count == size - 1)
            return count;
        const unsigned char* from = agent.recv_buffer.data() + agent.recv_pos;
        size_t take =
            std::min<size_t>(size_t(agent.recv_fill - agent.recv_pos), size_t(size - 1 - count));
        const void* line_end = std::memchr(from, '\n', take);
        if (line_end != nullptr)
            take = size_t(static_cast<const unsigned char*>(line_end) - from) + 1;
        std::memcpy(buffer + count, from, take);
        count += int(take);
        agent.recv_pos += int32_t(take);
        if (line_end != nullptr)
            return count;
    }
}

int sogetn(unsigned char* block, int32_t n) {
    int32_t done = 0;
    while (done < n) {
        if (!refill_if_empty())
            return 0;
        const int32_t take = std::min(agent.recv_fill - agent.recv_pos, n - done);
        std::memcpy(block + done, agent.recv_buffer.data() + agent.recv_pos, size_t(take));
        done += take;
        agent.recv_pos += take;
    }
    return 1;
}
