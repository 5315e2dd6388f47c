#include "agent/cycle.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "agent/accepted.h"
#include "agent/base/log.h"
#include "agent/base/notify.h"
#include "agent/base/state.h"
#include "agent/base/text.h"
#include "agent/update_path.h"
#include "platform/hooks.h"
#include "web/transact.h"

const char* const echo_host = KORVANE_ECHO_HOST;
const char* const update_host = KORVANE_UPDATE_HOST;

cycle_hooks cycle_calls = {&transact};

bool force_update = false;

namespace {

constexpr uint32_t retry_414_ms = 60'000;
constexpr uint32_t retry_480_ms = 86'400'000;
constexpr uint32_t no_address_ms = 60'000;
constexpr uint32_t no_answer_ms = 300'000;

// What a pass asks of the cycle.
struct pass_outcome {
    bool stop = false;
    int status = 0;  // the exit status when stop is set
};

constexpr pass_outcome go_on{};
constexpr pass_outcome stop_with(int status) {
    return pass_outcome{true, status};
}

// Whether a check asked for (SIGUSR1) may end a pause. The waits the update server asks for
// may not: pressing it within its minute risks the block of result 403, and an expired
// account stays expired.
enum class on_check_now { ends_it, waits_on };

// A pause of any length: a long PERIOD does not fit one 32-bit count, so it goes in pieces.
// reason, when given, is what the service manager's status line says of it.
void pause_ms(int64_t ms, const char* reason = nullptr,
              on_check_now check = on_check_now::ends_it) {
    notify_pausing(ms, reason);
    while (ms > 0) {
        const int64_t piece = std::min<int64_t>(ms, UINT32_MAX);
        if (check == on_check_now::waits_on) {
            (void)platform::DosSleep(uint32_t(piece));
        } else if (platform::DosWaitEventSem(uint32_t(piece)) == 2) {
            log_message(0, "Checking now: SIGUSR1 ended the pause.");
            break;
        }
        ms -= piece;
    }
    notify_pause_over();
}

// The regular wait after a good or unchanged address; a period below one hour means a
// single pass was wanted.
pass_outcome pause_for_period() {
    if (agent.period_hours < 1)
        return stop_with(0);
    pause_ms(int64_t(agent.period_hours) * ms_per_hour);
    return go_on;
}

pass_outcome act_on_result(int32_t result) {
    switch (result) {
        case 200:
            copy_cut(agent.last_ip, agent.current_ip.data());
            record_accepted();
            force_update = false;
            return pause_for_period();
        case 304:
            force_update = false;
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
            pause_ms(retry_414_ms, nullptr, on_check_now::waits_on);
            return go_on;
        case 415:
            log_message(0, "*** ERROR - Host name/account locked by customer.");
            log_message(0, "*** ERROR - Please contact QEL customer support.");
            return stop_with(1);
        case 480:
            log_message(0, "*** WARNING - Account expired.");
            log_message(0, "*** WARNING - Automatic retry in 24 hours.");
            pause_ms(retry_480_ms, nullptr, on_check_now::waits_on);
            return go_on;
        case 0:
            // No exchange, or an answer without a number: a passing outage, most often. The
            // next pass sends the update again while the address differs from the accepted.
            log_message(0, "** WARNING - Update server silent; retry in 5 minutes.");
            pause_ms(no_answer_ms, "no answer from the update server");
            return go_on;
        default:
            // A code we do not know may mean the service changed its protocol: retrying
            // would not help.
            log_format(0, "*** ERROR %d - Contact Halvard Computer Systems for QEL client update.",
                       result);
            return stop_with(1);
    }
}

pass_outcome run_pass() {
    // A check asked for from here on ends the pause that follows this pass.
    platform::DosResetEventSem();
    agent.current_ip.fill('\0');
    (void)cycle_calls.transact(echo_host, "/");
    if (agent.current_ip[0] == '\0') {
        // The echo server is down or its page changed: do not hammer it.
        pause_ms(no_address_ms);
        return go_on;
    }
    if (!force_update && std::strcmp(agent.current_ip.data(), agent.last_ip.data()) == 0)
        return pause_for_period();

    std::array<char, 256> path{};
    if (build_update_path(path, agent.current_ip.data()) < 0) {
        // read_ini refuses such settings with the longest address, so this is only a guard.
        log_message(0, "*** ERROR - Update request too long; no update sent.");
        return stop_with(1);
    }
    const int32_t result = cycle_calls.transact(update_host, path.data());
    notify_update_result(result);
    return act_on_result(result);
}

}  // namespace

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

void check_now_handler(int sig) {
    (void)sig;
    platform::DosPostEventSem();
}

void signal_handler(int sig) {
    (void)sig;  // every signal the agent takes ends it alike
    agent.run_flag = 0;
    notify_stopping(8);
    log_last_lines_and_exit({"CTRL/C typed.", "Program Shutdown"}, 8);
}
