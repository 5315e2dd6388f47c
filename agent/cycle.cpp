#include "agent/cycle.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "agent/log.h"
#include "agent/state.h"
#include "agent/text.h"
#include "platform/hooks.h"
#include "web/connection.h"
#include "web/transact.h"

const char* const echo_host = KORVANE_ECHO_HOST;
const char* const update_host = KORVANE_UPDATE_HOST;

cycle_hooks cycle_calls = {&transact};

namespace {

constexpr uint32_t monitor_stack_size = 32678;
constexpr int64_t ms_per_hour = 3'600'000;
constexpr uint32_t retry_414_ms = 60'000;
constexpr uint32_t retry_480_ms = 86'400'000;
constexpr uint32_t no_address_ms = 60'000;

// What a pass asks of the cycle.
struct pass_outcome {
    bool stop = false;
    int status = 0;  // the exit status when stop is set
};

constexpr pass_outcome go_on{};
constexpr pass_outcome stop_with(int status) {
    return pass_outcome{true, status};
}

// A pause of any length: a long PERIOD does not fit one 32-bit count, so it goes in pieces.
void pause_ms(int64_t ms) {
    while (ms > 0) {
        const int64_t piece = std::min<int64_t>(ms, UINT32_MAX);
        (void)platform::DosSleep(uint32_t(piece));
        ms -= piece;
    }
}

// The regular wait after a good or unchanged address; a period below one hour means a
// single pass was wanted.
pass_outcome pause_for_period() {
    if (agent.period_hours < 1)
        return stop_with(0);
    pause_ms(int64_t(agent.period_hours) * ms_per_hour);
    return go_on;
}

// Appends one formatted piece at *length; refuses (returns false) when it would not fit.
[[gnu::format(printf, 4, 5)]] bool append_piece(std::span<char, 256> path, int32_t* length,
                                                int32_t limit, const char* format, ...) {
    const size_t room = path.size() - size_t(*length);
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(path.data() + *length, room, format, args);
    va_end(args);
    if (n < 0 || size_t(n) >= room || *length + n > limit)
        return false;
    *length += n;
    return true;
}

// Encodes value for the query; false when the encoded text would not fit the path anyway.
bool encode_value(std::span<char> out, const char* value) {
    return percent_encode(out, value) < out.size();
}

pass_outcome act_on_result(int32_t result) {
    switch (result) {
        case 200:
            copy_cut(agent.last_ip, agent.current_ip.data());
            return pause_for_period();
        case 304:
            return pause_for_period();
        case 401:
            log_message(0,
                        "*** ERROR - Incorrect \"email\" or \"qelkey\" in \"KORVANE.INI\" file.");
            log_message(0, "*** ERROR - Please correct the \"KORVANE.INI\" file before retrying.");
            return stop_with(1);
        case 403:
            log_message(0, "*** ERROR - Too many updates with the same IP address.");
            log_message(0, "*** ERROR - Account blocked, Please contact QEL technical support.");
            return stop_with(1);
        case 405:
            log_message(0, "*** ERROR - Prohibited User Agent.");
            log_message(0, "*** ERROR - Please call Halvard Computer Systems at +1-555-0142.");
            log_message(0, "*** ERROR - Or write to help@support.halvard.example.");
            return stop_with(1);
        case 407:
            log_message(0, "*** ERROR - Host blocked.  Please contact QEL technical support.");
            return stop_with(1);
        case 414:
            log_message(0, "** WARNING - IP Blocked; Same IP Address Updating < 1 Minute.");
            log_message(0, "** WARNING - Automatic Retry in 60 seconds...");
            pause_ms(retry_414_ms);
            return go_on;
        case 415:
            log_message(0, "*** ERROR - Host name/account locked by customer.");
            log_message(0, "*** ERROR - Please contact QEL customer support.");
            return stop_with(1);
        case 480:
            log_message(0, "*** WARNING - Account expired.");
            log_message(0, "*** WARNING - Automatic retry in 24 hours.");
            pause_ms(retry_480_ms);
            return go_on;
        default:
            log_format(0, "*** ERROR %d - Contact Halvard Computer Systems for QEL client update.",
                       result);
            return stop_with(1);
    }
}

pass_outcome run_pass() {
    agent.current_ip.fill('\0');
    (void)cycle_calls.transact(echo_host, "/");
    if (agent.current_ip[0] == '\0') {
        // The echo server is down or its page changed: do not hammer it.
        pause_ms(no_address_ms);
        return go_on;
    }
    if (std::strcmp(agent.current_ip.data(), agent.last_ip.data()) == 0)
        return pause_for_period();

    std::array<char, 256> path{};
    if (build_update_path(path, agent.current_ip.data()) < 0) {
        // read_ini refuses such settings with the longest address, so this is only a guard.
        log_message(0, "*** ERROR - Update request too long; no update sent.");
        return stop_with(1);
    }
    return act_on_result(cycle_calls.transact(update_host, path.data()));
}

}  // namespace

int32_t build_update_path(std::span<char, 256> path, const char* ip) {
    std::fill(path.begin(), path.end(), '\0');
    // Each encoded value must fit the path on its own, so a larger buffer would gain nothing.
    std::array<char, max_update_path + 1> name{};
    std::array<char, max_update_path + 1> email{};
    std::array<char, max_update_path + 1> key{};
    const bool has_name = is_graphic(static_cast<unsigned char>(agent.host_name[0]));
    const bool has_email = is_graphic(static_cast<unsigned char>(agent.email[0]));
    const bool has_key = is_graphic(static_cast<unsigned char>(agent.account_key[0]));

    int32_t length = 0;
    char separator = '?';
    bool fits = append_piece(path, &length, max_update_path, "%s", "/webclient/qelperl.html");
    if (fits && has_name) {
        fits = encode_value(name, agent.host_name.data()) &&
               append_piece(path, &length, max_update_path, "%cqelname=%s", separator, name.data());
        separator = '&';
    }
    if (fits && has_email) {
        fits = encode_value(email, agent.email.data()) &&
               append_piece(path, &length, max_update_path, "%cemail=%s", separator, email.data());
        separator = '&';
    }
    if (fits && has_key) {
        fits = encode_value(key, agent.account_key.data()) &&
               append_piece(path, &length, max_update_path, "%cqelkey=%s", separator, key.data());
        separator = '&';
    }
    if (fits)
        fits = append_piece(path, &length, max_update_path, "%cipaddress=%s&system=qeldns&info=1",
                            separator, ip != nullptr ? ip : "");
    // The key's encoded copy must not linger on the stack.
    std::fill(key.begin(), key.end(), '\0');
    if (!fits) {
        std::fill(path.begin(), path.end(), '\0');
        return -1;
    }
    return length;
}

int run_cycle() {
    do {
        const pass_outcome outcome = run_pass();
        if (outcome.stop) {
            agent.run_flag = 0;
            return outcome.status;
        }
    } while (agent.run_flag.load() != 0);
    return 0;
}

int agent_main() {
    agent.log_stream = std::fopen("KORVANE.LOG", "a");
    if (agent.log_stream == nullptr) {
        const int error = errno;
        std::printf("*** ERROR %d opening KORVANE.LOG.\n", error);
        std::fflush(stdout);
        return 8;
    }
    log_message(0, "Sandovar 12 Dynamic DNS Agent, version 1.2");

    // SIGQUIT stands in for Ctrl+Break.
    platform::signal(SIGABRT, signal_handler);
    platform::signal(SIGQUIT, signal_handler);
    platform::signal(SIGINT, signal_handler);
    platform::signal(SIGTERM, signal_handler);

    if (platform::sock_init() != 0) {
        log_message(0, "*** ERROR - INET.SYS driver not running.");
        log_close();
        return 8;
    }
    // Before the key is loaded: a core file of this process must never hold it.
    if (const int32_t error = platform::forbid_core_dumps(); error != 0)
        log_format(0, "** WARNING - Core files could not be turned off (error %d).", error);
    if (read_ini() == 0) {
        log_close();
        return 8;
    }
    agent.monitor_tid = platform::start_thread(monitor_thread, nullptr, monitor_stack_size);
    if (agent.monitor_tid == -1) {
        // Without the watchdog a stalled server would hang the agent for good.
        log_message(0, "*** ERROR - Monitor Thread could not be started.");
        log_close();
        return 8;
    }

    const int status = run_cycle();

    // The Monitor Thread leaves only through its run_flag test; wake it from its sleep so
    // the wait below is not a second long.
    platform::wake_sleepers();
    const int32_t wait_error = platform::DosWaitThread(agent.monitor_tid);
    if (wait_error != 0)
        log_format(0, "*** ERROR %d in main() waiting for Monitor Thread to terminate.",
                   wait_error);
    log_message(0, "Normal Program Termination");
    log_close();
    return status;
}

void signal_handler(int sig) {
    (void)sig;  // all four signals end the agent alike
    agent.run_flag = 0;
    log_last_lines_and_exit({"CTRL/C typed.", "Program Shutdown"}, 8);
}
