#include "agent/cycle.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "agent/accepted.h"
#include "agent/base/format.h"
#include "agent/base/log.h"
#include "agent/base/notify.h"
#include "agent/base/state.h"
#include "agent/base/text.h"
#include "agent/echo_list.h"
#include "agent/settings.h"
#include "agent/update_path.h"
#include "platform/hooks.h"
#include "web/transact.h"

const char* const echo_host = KORVANE_ECHO_HOST;
const char* const update_host = KORVANE_UPDATE_HOST;

cycle_hooks cycle_calls = {&transact};

bool force_update = false;

namespace {

constexpr uint32_t no_address_ms = 60'000;

// What checks asked for may bring on, however many: link-up hooks fire in bursts, and the
// update protocol blocks an account for updates under a minute apart (414) and for repeats
// (403). An echo request from a check waits for 10 seconds after the last one; an update
// request for a minute after the same one (same address and account). Main thread only.
constexpr int64_t echo_spacing_ms = 10'000;
constexpr int64_t update_spacing_ms = 60'000;
int64_t last_echo_ms = 0;  // monotonic; 0: none yet
int64_t last_update_ms = 0;
// What the last update request was, as a digest of its path (address and account, key
// included): a copy of the path would be one more copy of the key. 0: none yet.
uint64_t last_update_digest = 0;

// FNV-1a of text, from hash: two different requests that meet in it only lose or gain one
// wait.
uint64_t digest_of(const char* text, uint64_t hash = 14695981039346656037u) {
    for (const char* p = text; *p != '\0'; ++p)
        hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211u;
    return hash;
}

// What is left of spacing after the event at since (0: none), in ms; 0 when nothing is.
int64_t spacing_left(int64_t since, int64_t spacing) {
    if (since == 0)
        return 0;
    const int64_t passed = platform::monotonic_ms() - since;
    return passed >= 0 && passed < spacing ? spacing - passed : 0;
}

int32_t whole_seconds(int64_t ms) {
    return int32_t((ms + 999) / 1000);
}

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

// Set by SIGUSR1 on either thread; taken by the next pass, or at once by the waits of results
// 414 and 480, which a check does not end, and after an update's minute.
std::atomic<int32_t> reload_asked{0};

bool reload_settings_if_asked();

// A wait the update server asked for, of ms at most 32 bits: a check does not end it, but the
// reload it brings is read at once, and settings that name another account end it, since the
// wait was for the old one. True when it was ended so.
bool wait_on(int64_t ms) {
    const int64_t until = platform::monotonic_ms() + ms;
    for (int64_t left = ms; left > 0; left = until - platform::monotonic_ms()) {
        if (reload_asked.load() == 0 && platform::DosWaitEventSem(uint32_t(left)) != 2)
            return false;
        if (reload_asked.load() == 0) {
            // Posted with no reload asked: no check of ours. The rest is slept as asked.
            if (const int64_t rest = until - platform::monotonic_ms(); rest > 0)
                (void)platform::DosSleep(uint32_t(rest));
            return false;
        }
        if (reload_settings_if_asked()) {
            log_message(0, "Checking now: the settings name another account.");
            return true;
        }
        platform::DosResetEventSem();  // a later reload is read at once too
    }
    return false;
}

// A pause of any length: a long PERIOD does not fit one 32-bit count, so it goes in pieces.
// reason, when given, is what the service manager's status line says of it.
void pause_ms(int64_t ms, const char* reason = nullptr,
              on_check_now check = on_check_now::ends_it) {
    notify_pausing(ms, reason);
    while (ms > 0) {
        const int64_t piece = std::min<int64_t>(ms, UINT32_MAX);
        if (check == on_check_now::waits_on) {
            if (wait_on(piece))
                break;
        } else if (platform::DosWaitEventSem(uint32_t(piece)) == 2) {
            const int64_t wait = std::min(spacing_left(last_echo_ms, echo_spacing_ms), ms);
            if (wait == 0) {
                log_message(0, "Checking now: SIGUSR1 ended the pause.");
            } else {
                // Further checks meanwhile fold into this one: the pass resets the event.
                log_format(0, "Checking in %d seconds, 10 after the last check.",
                           whole_seconds(wait));
                (void)platform::DosSleep(uint32_t(wait));
            }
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
constexpr int64_t backs_off = -1;    // pause: a passing fault's, longer while they follow on

// What the agent does on one result code of the update server (or a range, code..last_code):
// it logs the lines at level 0, then stops with an exit status or pauses and passes again. The
// status line says reason of the pause or the stop, or else the address and the result. A
// passing fault (backs_off) has its one line and its reason from say_passing_fault. README's
// table of results, korvane(8)'s list of them, the simulator's result words and cycle_test's
// result table say the same: a row changed here is changed there too.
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
     .stop_status = 1,
     .reason = "update refused (401): correct \"email\" or \"qelkey\" in KORVANE.INI, then start again"},
    {.code = 403, .lines = {"*** ERROR - Too many updates with the same IP address.",
                            "*** ERROR - Account blocked, Please contact QEL technical support."},
     .stop_status = 1,
     .reason = "update refused (403): account blocked for too many updates; contact QEL technical support"},
    {.code = 405, .lines = {"*** ERROR - Prohibited User Agent.",
                            "*** ERROR - Please call Halvard Computer Systems at +1-555-0142.",
                            "*** ERROR - Or write to help@support.halvard.example."},
     .stop_status = 1,
     .reason = "update refused (405): this client is not allowed; contact Halvard Computer Systems"},
    {.code = 407, .lines = {"*** ERROR - Host blocked.  Please contact QEL technical support."},
     .stop_status = 1,
     .reason = "update refused (407): host blocked; contact QEL technical support"},
    {.code = 414, .lines = {"** WARNING - IP Blocked; Same IP Address Updating < 1 Minute.",
                            "** WARNING - Automatic Retry in 60 seconds..."},
     .pause_ms = 60'000, .check = on_check_now::waits_on},
    {.code = 415, .lines = {"*** ERROR - Host name/account locked by customer.",
                            "*** ERROR - Please contact QEL customer support."},
     .stop_status = 1,
     .reason = "update refused (415): host name or account locked; contact QEL customer support"},
    {.code = 480, .lines = {"*** WARNING - Account expired.",
                            "*** WARNING - Automatic retry in 24 hours."},
     .pause_ms = 24 * ms_per_hour, .check = on_check_now::waits_on},
    // Passing faults of the update server: no answer (0, also an answer without a result
    // number), too many requests (429), an internal error or a gateway down (500 to 599). The
    // next pass sends the update again while the address differs from the accepted.
    {.code = 0, .pause_ms = backs_off},
    {.code = 429, .pause_ms = backs_off},
    {.code = 500, .last_code = 599, .pause_ms = backs_off},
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
        if (row.stop_status != goes_on || row.pause_ms == period_pause ||
            row.pause_ms == backs_off)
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

// Passing faults in a row so far; the first numbered answer that is none ends the row.
int32_t faults_in_a_row = 0;

// The pause after the n-th passing fault in a row (from 1): 5, 10, 20, 40, then 60 minutes.
int64_t fault_pause_ms(int32_t n) {
    constexpr int64_t minutes[] = {5, 10, 20, 40, 60};
    return minutes[std::min<int32_t>(n, 5) - 1] * 60'000;
}

// The one warning of a passing fault, naming what came back and the pause, and the status
// line's reason. Silence is said only when nothing came back.
void say_passing_fault(int32_t result, int64_t pause, std::array<char, 160>& reason) {
    const int minutes = int(pause / 60'000);
    std::array<char, 160> what{};
    if (result != 0 || last_answer.numbered) {
        format_text(what.data(), what.size(), "answered %d", result);
    } else if (last_answer.http_status != -1 && last_answer.location[0] != '\0') {
        format_text(what.data(), what.size(), "answered HTTP %d, moved to %s; no result",
                    last_answer.http_status, last_answer.location.data());
    } else if (last_answer.http_status != -1) {
        format_text(what.data(), what.size(), "answered HTTP %d; no result",
                    last_answer.http_status);
    } else if (last_answer.answered) {
        copy_cut(what, "answered without a result");
    }
    if (what[0] == '\0') {
        log_format(0, "** WARNING - Update server silent; retry in %d minutes.", minutes);
        copy_cut(reason, "no answer from the update server");
        return;
    }
    log_format(0, "** WARNING - Update server %s; retry in %d minutes.", what.data(), minutes);
    format_text(reason.data(), reason.size(), "the update server %s", what.data());
}

// What the service manager is told of a stop the update server's answer called for.
std::array<char, 160> stop_words{};

pass_outcome act_on_result(int32_t result) {
    const result_row* row = row_of(result);
    if (row == nullptr) {
        // A code we do not know may mean the service changed its protocol: retrying would not
        // help.
        log_format(0, "*** ERROR %d - Contact Halvard Computer Systems for QEL client update.",
                   result);
        format_text(stop_words.data(), stop_words.size(),
                    "result %d not known; a newer client may be needed", result);
        return stop_with(1);
    }
    if (row->pause_ms == backs_off) {
        faults_in_a_row = std::min(faults_in_a_row + 1, 5);  // the pauses grow no more
        const int64_t pause = fault_pause_ms(faults_in_a_row);
        std::array<char, 160> reason{};
        say_passing_fault(result, pause, reason);
        pause_ms(pause, reason.data());
        return go_on;
    }
    faults_in_a_row = 0;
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
    if (row->stop_status != goes_on) {
        copy_cut(stop_words, row->reason);
        return stop_with(row->stop_status);
    }
    if (row->pause_ms == period_pause)
        return pause_for_period();
    pause_ms(row->pause_ms, row->reason, row->check);
    return go_on;
}

// The account an update is sent for, as a digest: no copy of the key is kept.
uint64_t account_digest() {
    uint64_t hash = digest_of(agent.host_name.data());
    hash = digest_of(agent.email.data(), digest_of("\n", hash));
    return digest_of(agent.account_key.data(), digest_of("\n", hash));
}

// A reload reads the settings again, when they changed, before the pass it began (or at once
// in a wait the pass does not end). True when the settings read again name another account.
bool reload_settings_if_asked() {
    if (reload_asked.exchange(0) == 0)
        return false;
    const uint64_t account = account_digest();
    return reread_ini() == 1 && account_digest() != account;
}

pass_outcome run_pass() {
    (void)reload_settings_if_asked();
    // A check asked for from here on ends the pause that follows this pass.
    platform::DosResetEventSem();
    last_echo_ms = platform::monotonic_ms();  // the pass's first echo request
    switch (find_address(force_update)) {
        case echo_finding::none:
            // The echo servers are down or their pages changed: do not hammer them.
            pause_ms(no_address_ms);
            return go_on;
        case echo_finding::disputed:
            pause_ms(no_address_ms, "the echo servers disagree");
            return go_on;
        case echo_finding::address:
            break;
    }
    if (!force_update && std::strcmp(agent.current_ip.data(), agent.last_ip.data()) == 0)
        return pause_for_period();

    std::array<char, 256> path{};
    if (build_update_path(path, agent.current_ip.data()) < 0) {
        // read_ini refuses such settings with the longest address, so this is only a guard.
        log_message(0, "*** ERROR - Update request too long; no update sent.");
        return stop_with(1);
    }
    uint64_t digest = digest_of(path.data());
    if (digest == last_update_digest) {
        if (const int64_t wait = spacing_left(last_update_ms, update_spacing_ms); wait > 0) {
            log_format(0, "Updating in %d seconds, a minute after the same one.",
                       whole_seconds(wait));
            (void)platform::DosSleep(uint32_t(wait));
            platform::DosResetEventSem();  // checks asked for meanwhile: this pass answers them
            // So it answers their reload too: another account goes out in place of this one.
            if (reload_settings_if_asked()) {
                wipe(path);
                if (build_update_path(path, agent.current_ip.data()) < 0) {
                    log_message(0, "*** ERROR - Update request too long; no update sent.");
                    return stop_with(1);
                }
                digest = digest_of(path.data());
            }
        }
    }
    last_update_digest = digest;
    last_update_ms = platform::monotonic_ms();
    last_answer = answer_facts{};  // a scripted transact leaves it so: a plain result
    const int32_t result = cycle_calls.transact(update_host, path.data());
    wipe(path);  // it holds the key, encoded
    notify_update_result(result);
    return act_on_result(result);
}

}  // namespace

const char* cycle_stop_reason() {
    return stop_words[0] != '\0' ? stop_words.data() : nullptr;
}

int run_cycle() {
    last_echo_ms = 0;
    last_update_ms = 0;
    last_update_digest = 0;
    faults_in_a_row = 0;
    stop_words.fill('\0');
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
    reload_asked = 1;
    platform::DosPostEventSem();
}

void signal_handler(int sig) {
    (void)sig;  // every signal given this handler ends the agent alike
    agent.run_flag = 0;
    notify_stopping(8);
    log_last_lines_and_exit({"CTRL/C typed.", "Program Shutdown"}, 8);
}
