#include "web/transfer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "agent/log.h"
#include "agent/state.h"
#include "agent/text.h"
#include "platform/hooks.h"
#include "web/connection.h"

namespace {

constexpr char key_field[] = "qelkey=";
constexpr size_t key_field_length = sizeof key_field - 1;
constexpr char key_mask[] = "********";
constexpr size_t key_mask_length = sizeof key_mask - 1;

// The copy of a sent text that traces and dumps show. Only a text that carries the key needs
// one; the request line and headers are far shorter than this.
using display_buffer = std::array<char, 4096>;

static_assert(exchange_limit_seconds == 120, "the limit line names 120 seconds");

// The length of the key at text, in the form in which it is sent (percent-encoded, as the
// cycle builds the query) or in plain form; 0 when neither follows.
size_t key_at(const char* text, const char* encoded, size_t encoded_length, const char* plain,
              size_t plain_length) {
    if (encoded_length > 0 && std::strncmp(text, encoded, encoded_length) == 0)
        return encoded_length;
    if (plain_length > 0 && std::strncmp(text, plain, plain_length) == 0)
        return plain_length;
    return 0;
}

// Builds in out the text with eight asterisks in place of every key that follows "qelkey=".
// Returns the length of the display text; *display points at text itself when nothing was
// masked, so a text without the key is shown whole however long it is.
size_t mask_key(const char* text, size_t length, display_buffer& out, const char** display) {
    *display = text;
    const char* plain = agent.account_key.data();
    const size_t plain_length = std::strlen(plain);
    if (plain_length == 0 || std::strstr(text, key_field) == nullptr)
        return length;
    std::array<char, 3 * 256> encoded{};  // every byte of a 255-character key may become %XX
    size_t encoded_length = percent_encode(encoded, plain);
    if (encoded_length >= encoded.size())  // cut: a prefix match would leave the rest showing
        encoded_length = 0;

    size_t used = 0;
    bool masked = false;
    const auto put = [&](const char* bytes, size_t count) {
        const size_t room = out.size() - 1 - used;  // a cut display never shows key bytes
        const size_t kept = std::min(count, room);
        std::memcpy(out.data() + used, bytes, kept);
        used += kept;
    };
    size_t i = 0;
    while (i < length) {
        if (std::strncmp(text + i, key_field, key_field_length) == 0) {
            put(text + i, key_field_length);
            i += key_field_length;
            const size_t key_length =
                key_at(text + i, encoded.data(), encoded_length, plain, plain_length);
            if (key_length > 0) {
                put(key_mask, key_mask_length);
                i += key_length;
                masked = true;
            }
            continue;
        }
        put(text + i, 1);
        ++i;
    }
    out[used] = '\0';
    if (!masked)
        return length;
    *display = out.data();
    return used;
}

void close_connection() {
    platform::soclose(agent.socket_handle.load());
    agent.socket_handle = -1;
}

}  // namespace

int soputs(const char* text, int request_line) {
    if (text == nullptr)
        text = "";
    const size_t length = std::strlen(text);
    size_t remaining = length;
    const char* next = text;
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
            return 0;
        }
        sent = std::min(sent, offered);  // a layer claiming more than it was given
        next += sent;
        remaining -= size_t(sent);
    }

    display_buffer masked_copy;
    const char* display = text;
    const size_t display_length = mask_key(text, length, masked_copy, &display);

    std::array<char, 256> trace{};
    copy_cut(trace, display);
    trim_trailing_ctl(trace.data());
    trace[70] = '\0';
    log_format(1, request_line != 0 ? "CREQ> %s" : "CHDR> %s", trace.data());
    hex_dump(display, int32_t(std::min<size_t>(display_length, INT32_MAX)));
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

int sogets(char* buffer, int size) {
    if (buffer == nullptr || size < 1)
        return -1;
    std::memset(buffer, 0, size_t(size));
    if (size < 2 || agent.socket_handle.load() == -1)
        return -1;
    int count = 0;
    for (;;) {
        const int c = sogetc();
        if (c == -1)
            return count > 0 ? count : -1;
        if (count == size - 1) {
            // Full: the byte just fetched came from the buffer, so it can go back and open
            // the next line instead of being lost.
            --agent.recv_pos;
            return count;
        }
        buffer[count++] = char(c);
        if (c == '\n')
            return count;
    }
}
