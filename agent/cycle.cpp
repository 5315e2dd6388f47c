#include "agent/cycle.h"

#include <algorithm>
#include <array>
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

constexpr int32_t goes_on = -1;      // stop: none, a pause follows
constexpr int64_t period_pause = 0;  // pause: PERIOD's, which a PERIOD below 1 makes a stop

// What the agent does on one result code of the update server (or a range, code..last_code):
// it logs the lines at level 0, then stops with an exit status or pauses and passes again. The
// status line says reason of the pause, or else the address and the result. README's table of
// results, korvane(8)'s list of them, the simulator's result words and cycle_test's result
// table say the same: a row changed here is changed there too.
struct result_row {
    int32_t code = 0;
    int32_t last_code = 0;  // 0: code alone
    std::array<const char*, 3> lines{};
    int32_t stop_status = goes_on;
    int64_t pause_ms = period_pause;
    on_check_now check = on_check_now::ends_it;
    const char* reason = nullptr;
};

// clang-format off
constexpr result_row results[] = {
    {.code = 200},
    {.code = 304},
    {.code = 401, .lines = {"*** ERROR - Incorrect \"email\" or \"qelkey\" in \"KORVANE.INI\" file.",
                            "*** ERROR - Please correct the \"KORVANE.INI\" file before retrying."},
     .stop_status = 1},
    {.code = 403, .lines = {"*** ERROR - Too many updates with the same IP address.",
                            "*** ERROR - Account blocked, Please contact QEL technical support."},
     .stop_status = 1},
    {.code = 405, .lines = {"*** ERROR - Prohibited User Agent.",
                            "*** ERROR - Please call Halvard Computer Systems at +1-555-0142.",
                            "*** ERROR - Or write to help@support.halvard.example."},
     .stop_status = 1},
    {.code = 407, .lines = {"*** ERROR - Host blocked.  Please contact QEL technical support."},
     .stop_status = 1},
    {.code = 414, .lines = {"** WARNING - IP Blocked; Same IP Address Updating < 1 Minute.",
                            "** WARNING - Automatic Retry in 60 seconds..."},
     .pause_ms = 60'000, .check = on_check_now::waits_on},
    {.code = 415, .lines = {"*** ERROR - Host name/account locked by customer.",
                            "*** ERROR - Please contact QEL customer support."},
     .stop_status = 1},
    {.code = 480, .lines = {"*** WARNING - Account expired.",
                            "*** WARNING - Automatic retry in 24 hours."},
     .pause_ms = 24 * ms_per_hour, .check = on_check_now::waits_on},
    // No exchange, or an answer without a number: a passing outage, most often. The next pass
    // sends the update again while the address differs from the accepted.
    {.code = 0, .lines = {"** WARNING - Update server silent; retry in 5 minutes."},
     .pause_ms = 5 * 60'000, .reason = "no answer from the update server"},
};
// clang-format on

// The row of result, or null for a code we do not know.
constexpr const result_row* row_of(int32_t result) {
    for (const result_row& row : results) {
        if (result == row.code ||
            (row.last_code != 0 && result >= row.code && result <= row.last_code))
            return &row;
    }
    return nullptr;
}

// The pause that line names ("60 seconds", "5 minutes", "24 hours"), or -1 for none.
constexpr int64_t pause_named(const char* line) {
    for (const char* p = line; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || (p != line && p[-1] >= '0' && p[-1] <= '9'))
            continue;
        int64_t count = 0;
        const char* unit = p;
        for (; *unit >= '0' && *unit <= '9'; ++unit) count = count * 10 + (*unit - '0');
        const auto is = [unit](const char* word) {
            for (size_t i = 0; word[i] != '\0'; ++i)
                if (unit[i] != word[i])
                    return false;
            return true;
        };
        if (is(" second"))
            return count * 1000;
        if (is(" minute"))
            return count * 60'000;
        if (is(" hour"))
            return count * ms_per_hour;
    }
    return -1;
}

// Every pause of its own is named by one of its row's lines, in the same length.
constexpr bool pauses_say_their_length() {
    for (const result_row& row : results) {
        if (row.stop_status != goes_on || row.pause_ms == period_pause)
            continue;
        bool said = false;
        for (const char* line : row.lines)
            said = said || (line != nullptr && pause_named(line) == row.pause_ms);
        if (!said)
            return false;
    }
    return true;
}

static_assert(pause_named("Retry in 60 seconds...") == 60'000 &&
              pause_named("retry in 5 minutes.") == 300'000 &&
              pause_named("retry in 24 hours.") == 86'400'000 && pause_named("< 1 Minute.") == -1);
static_assert(pauses_say_their_length(), "a result's lines must name its pause as it is");

pass_outcome act_on_result(int32_t result) {
    const result_row* row = row_of(result);
    if (row == nullptr) {
        // A code we do not know may mean the service changed its protocol: retrying would not
        // help.
        log_format(0, "*** ERROR %d - Contact Halvard Computer Systems for QEL client update.",
                   result);
        return stop_with(1);
    }
    // Beyond the table: the record of what was accepted, and the end of --force once the
    // update server has answered the update.
    if (result == 200) {
        copy_cut(agent.last_ip, agent.current_ip.data());
        record_accepted();
    }
    if (result == 200 || result == 304)
        force_update = false;
    for (const char* line : row->lines) {
        if (line != nullptr)
            log_message(0, line);
    }
    if (row->stop_status != goes_on)
        return stop_with(row->stop_status);
    if (row->pause_ms == period_pause)
        return pause_for_period();
    pause_ms(row->pause_ms, row->reason, row->check);
    return go_on;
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
    (void)sig;  // every signal given this handler ends the agent alike
    agent.run_flag = 0;
    notify_stopping(8);
    log_last_lines_and_exit({"CTRL/C typed.", "Program Shutdown"}, 8);
}
