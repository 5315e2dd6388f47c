#include "agent/base/notify.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "agent/base/format.h"
#include "agent/base/log.h"
#include "agent/base/state.h"
#include "agent/base/text.h"
#include "platform/service.h"

namespace {

// Opened before the Monitor Thread starts and never changed afterwards, so both threads send
// on it without a lock (each datagram is sent whole or not at all).
platform::notify_target target;

// Written by the main thread, read by the Monitor Thread's tick.
std::atomic<bool> main_pausing{false};

// Main thread only.
bool have_update_result = false;
int32_t update_result = 0;

constexpr int64_t ms_per_minute = 60'000;

void send(const char* message) {
    (void)platform::notify_send(target, message);
}

// "STATUS=..." with what the last pass found; never the key, which no part of it comes from.
void send_pause_status(int64_t ms, const char* reason) {
    std::array<char, 32> length{};
    // Whole hours, or whole minutes from two on (the one-minute pauses keep the 60 seconds
    // their warning lines name), else seconds.
    long long count = ms / 1000;
    const char* unit = "second";
    if (ms >= ms_per_hour && ms % ms_per_hour == 0) {
        count = ms / ms_per_hour;
        unit = "hour";
    } else if (ms > ms_per_minute && ms % ms_per_minute == 0) {
        count = ms / ms_per_minute;
        unit = "minute";
    }
    format_text(length.data(), length.size(), "%lld %s%s", count, unit, count == 1 ? "" : "s");
    // The address, and the server that gave it when one is known.
    std::array<char, 300> address{};
    const int32_t source = agent.address_source;
    if (source >= 0 && source < agent.echo_servers.count)
        format_text(address.data(), address.size(), "%s from %s", agent.current_ip.data(),
                    agent.echo_servers.names[size_t(source)].data());
    else
        copy_cut(address, agent.current_ip.data());
    std::array<char, 512> status{};
    if (reason != nullptr)
        format_text(status.data(), status.size(), "STATUS=Pausing %s: %s", length.data(), reason);
    else if (agent.current_ip[0] == '\0')
        format_text(status.data(), status.size(), "STATUS=Pausing %s: %s", length.data(),
                    agent.echo_servers.count > 1 ? "no echo server gave an address"
                                                 : "the echo server gave no address");
    else if (have_update_result)
        format_text(status.data(), status.size(),
                    "STATUS=Pausing %s; address %s, last update result %d", length.data(),
                    address.data(), update_result);
    else
        format_text(status.data(), status.size(), "STATUS=Pausing %s; address %s, unchanged",
                    length.data(), address.data());
    send(status.data());
}

}  // namespace

void notify_start() {
    const char* text = std::getenv("NOTIFY_SOCKET");
    int error = 0;
    switch (platform::notify_open(text, target, &error)) {
        case platform::notify_address::none:
        case platform::notify_address::opened:
            break;
        case platform::notify_address::unusable: {
            // The environment's text, shown without its control bytes.
            std::array<char, 128> shown{};
            copy_cut(shown, text);
            dot_controls(shown.data());
            log_format(
                0,
                "** WARNING - NOTIFY_SOCKET \"%s\" is no socket address; the service manager is not told.",
                shown.data());
            break;
        }
        case platform::notify_address::failed:
            log_format(
                0,
                "** WARNING - No socket for NOTIFY_SOCKET (error %d); the service manager is not told.",
                error);
            break;
    }
}

void notify_ready() {
    send("READY=1\nSTATUS=Checking the address");
}

void notify_pausing(int64_t ms, const char* reason) {
    if (target.fd < 0)
        return;
    send_pause_status(ms, reason);
    main_pausing = true;
}

void notify_pause_over() {
    if (target.fd < 0)
        return;
    main_pausing = false;
    send("STATUS=Checking the address");
}

void notify_update_result(int32_t result) {
    have_update_result = true;
    update_result = result;
}

void notify_stopping(int status, const char* why) {
    if (target.fd < 0)
        return;
    std::array<char, 256> message{};
    format_text(message.data(), message.size(), "STOPPING=1\nSTATUS=Stopping, exit status %d%s%s",
                status, why != nullptr ? ": " : "", why != nullptr ? why : "");
    send(message.data());
}

void notify_keep_alive() {
    if (target.fd < 0)
        return;
    if (main_pausing.load() || agent.watchdog_seconds.load() > 0)
        send("WATCHDOG=1");
}
