#include "agent/cycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "agent/base/state.h"
#include "agent/base/text.h"
#include "agent/settings.h"
#include "platform/hooks.h"
#include "tests/support/clocks.h"
#include "web/transact.h"
#include "tests/support/hooks_guard.h"
#include "tests/support/log_texts.h"
#include "tests/support/scratch.h"

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

void set_account(const char* name, const char* email, const char* key) {
    copy_cut(agent.host_name, name);
    copy_cut(agent.email, email);
    copy_cut(agent.account_key, key);
}

// What the scripted servers do: the echo call fills current_ip with `address` (empty: none
// found); the update call returns `result`.
struct call {
    std::string host;
    std::string path;
    int64_t at_ms = 0;  // the monotonic clock when it was made
};

std::deque<std::string> echo_script;
std::deque<int32_t> update_script;
std::vector<call> calls;
std::vector<uint32_t> pauses;

manual_monotonic_clock* cycle_clock = nullptr;

int32_t scripted_transact(const char* host, const char* path) {
    calls.push_back({host, path, cycle_clock != nullptr ? cycle_clock->now() : 0});
    // A runaway cycle ends at once with a stopping answer rather than looping on.
    if (calls.size() > 50) {
        ADD_FAILURE() << "the cycle did not stop";
        agent.run_flag = 0;
        copy_cut(agent.current_ip, "192.0.2.250");
        return 401;
    }
    if (std::string(host) == echo_host) {
        if (echo_script.empty()) {
            ADD_FAILURE() << "unscripted echo exchange";
            return 0;
        }
        copy_cut(agent.current_ip, echo_script.front().c_str());
        echo_script.pop_front();
        return 0;
    }
    if (update_script.empty()) {
        ADD_FAILURE() << "unscripted update exchange";
        return 401;
    }
    const int32_t result = update_script.front();
    update_script.pop_front();
    return result;
}

// The monotonic clock (cycle_clock), moved by each pause as a real one would be.

uint32_t recorded_sleep(uint32_t ms) {
    pauses.push_back(ms);
    if (cycle_clock != nullptr)
        cycle_clock->advance(ms);
    return 0;
}

// The cycle against scripted servers and a sleep that only records.
class cycle_test : public testing::Test {
protected:
    cycle_test() {
        echo_script.clear();
        update_script.clear();
        calls.clear();
        pauses.clear();
        cycle_calls.transact = scripted_transact;
        platform::hooks.sleep_ms = recorded_sleep;
        platform::hooks.wait_event_ms = recorded_sleep;
        force_update = false;
        set_account("home.qel.example", "me@mail.example", "s3cret");
        copy_cut(agent.last_ip, "198.51.100.1");
        cycle_clock = &clock;
    }
    ~cycle_test() override { cycle_clock = nullptr; }

    std::vector<std::string> lines() const { return log_texts(log.text()); }

    int updates_sent() const {
        int n = 0;
        for (const call& c : calls) n += c.host == update_host;
        return n;
    }

    scratch_dir dir;  // ACCEPTED.TXT lands here
    hooks_guard hooks;
    manual_monotonic_clock clock;
    log_capture log{0};
};

const std::vector<std::string> lines_401 = {
    "*** ERROR - Incorrect \"email\" or \"qelkey\" in \"KORVANE.INI\" file.",
    "*** ERROR - Please correct the \"KORVANE.INI\" file before retrying.",
};

struct result_case {
    int32_t result;
    std::vector<std::string> lines;
    bool goes_on;    // the pass ends with a pause and the cycle continues
    uint32_t pause;  // its length, with PERIOD 2
    const char* last_ip_after;
};

class result_table : public cycle_test, public testing::WithParamInterface<result_case> {};

// PERIOD 2 and a changed address: the update goes out, its answer is acted on; a pass that
// goes on is followed by one that stops on 401.
TEST_P(result_table, writes_its_lines_pauses_and_stops_as_the_table_says) {
    const result_case& row = GetParam();
    agent.period_hours = 2;
    echo_script = {"198.51.100.2", "198.51.100.3"};
    update_script = {row.result, 401};

    const int status = run_cycle();

    std::vector<std::string> expected = row.lines;
    if (row.goes_on)
        expected.insert(expected.end(), lines_401.begin(), lines_401.end());
    EXPECT_THAT(lines(), ElementsAreArray(expected));
    EXPECT_EQ(1, status);
    EXPECT_EQ(0, agent.run_flag.load());
    EXPECT_STREQ(row.last_ip_after, agent.last_ip.data());
    // Only an accepted update is recorded; the key never is.
    EXPECT_EQ(row.result == 200 ? "198.51.100.2\nhome.qel.example\nme@mail.example\n" : "",
              dir.read("ACCEPTED.TXT"));
    if (row.goes_on)
        EXPECT_THAT(pauses, ElementsAre(row.pause));
    else
        EXPECT_THAT(pauses, IsEmpty());
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(echo_host, calls[0].host);
    EXPECT_EQ("/", calls[0].path);
    EXPECT_EQ(update_host, calls[1].host);
    EXPECT_EQ(
        "/webclient/qelperl.html?qelname=home.qel.example&email=me@mail.example&qelkey=s3cret"
        "&ipaddress=198.51.100.2&system=qeldns&info=1",
        calls[1].path);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(results, result_table, testing::Values(
    result_case{200, {}, true, 7'200'000, "198.51.100.2"},
    result_case{304, {}, true, 7'200'000, "198.51.100.1"},
    result_case{401, lines_401, false, 0, "198.51.100.1"},
    result_case{403, {"*** ERROR - Too many updates with the same IP address.",
                      "*** ERROR - Account blocked, Please contact QEL technical support."},
                false, 0, "198.51.100.1"},
    result_case{405, {"*** ERROR - Prohibited User Agent.",
                      "*** ERROR - Please call Halvard Computer Systems at +1-555-0142.",
                      "*** ERROR - Or write to help@support.halvard.example."},
                false, 0, "198.51.100.1"},
    result_case{407, {"*** ERROR - Host blocked.  Please contact QEL technical support."},
                false, 0, "198.51.100.1"},
    result_case{414, {"** WARNING - IP Blocked; Same IP Address Updating < 1 Minute.",
                      "** WARNING - Automatic Retry in 60 seconds..."},
                true, 60'000, "198.51.100.1"},
    result_case{415, {"*** ERROR - Host name/account locked by customer.",
                      "*** ERROR - Please contact QEL customer support."},
                false, 0, "198.51.100.1"},
    result_case{480, {"*** WARNING - Account expired.",
                      "*** WARNING - Automatic retry in 24 hours."},
                true, 86'400'000, "198.51.100.1"},
    result_case{0, {"** WARNING - Update server silent; retry in 5 minutes."},
                true, 300'000, "198.51.100.1"},
    result_case{429, {"** WARNING - Update server answered 429; retry in 5 minutes."},
                true, 300'000, "198.51.100.1"},
    result_case{500, {"** WARNING - Update server answered 500; retry in 5 minutes."},
                true, 300'000, "198.51.100.1"},
    result_case{599, {"** WARNING - Update server answered 599; retry in 5 minutes."},
                true, 300'000, "198.51.100.1"},
    result_case{600, {"*** ERROR 600 - Contact Halvard Computer Systems for QEL client update."},
                false, 0, "198.51.100.1"},
    result_case{-7, {"*** ERROR -7 - Contact Halvard Computer Systems for QEL client update."},
                false, 0, "198.51.100.1"},
    result_case{201, {"*** ERROR 201 - Contact Halvard Computer Systems for QEL client update."},
                false, 0, "198.51.100.1"}),
    [](const testing::TestParamInfo<result_case>& param) {
        return param.param.result < 0 ? "minus_" + std::to_string(-param.param.result)
                                     : "code_" + std::to_string(param.param.result);
    });
// clang-format on

TEST_F(cycle_test, with_period_0_an_unchanged_address_stops_with_0_and_sends_nothing) {
    agent.period_hours = 0;
    echo_script = {"198.51.100.1"};
    EXPECT_EQ(0, run_cycle());
    EXPECT_EQ(1u, calls.size());
    EXPECT_THAT(pauses, IsEmpty());
    EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(cycle_test, with_period_0_a_good_update_keeps_the_address_and_stops_with_0) {
    agent.period_hours = -3;
    echo_script = {"198.51.100.2"};
    update_script = {200};
    EXPECT_EQ(0, run_cycle());
    EXPECT_STREQ("198.51.100.2", agent.last_ip.data());
    EXPECT_THAT(pauses, IsEmpty());
    EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(cycle_test, an_unchanged_address_waits_the_period_without_an_update) {
    agent.period_hours = 3;
    echo_script = {"198.51.100.1", "198.51.100.1", "198.51.100.9"};
    update_script = {401};
    EXPECT_EQ(1, run_cycle());
    EXPECT_EQ(1, updates_sent());
    EXPECT_THAT(pauses, ElementsAre(10'800'000u, 10'800'000u));
}

TEST_F(cycle_test, after_304_every_pass_sends_the_update_again) {
    agent.period_hours = 1;
    echo_script = {"198.51.100.2", "198.51.100.2", "198.51.100.2"};
    update_script = {304, 304, 401};
    EXPECT_EQ(1, run_cycle());
    EXPECT_EQ(3, updates_sent());
    EXPECT_STREQ("198.51.100.1", agent.last_ip.data());
    EXPECT_THAT(pauses, ElementsAre(3'600'000u, 3'600'000u));
}

TEST_F(cycle_test, retries_after_414_and_480_even_with_period_0) {
    agent.period_hours = 0;
    echo_script = {"198.51.100.2", "198.51.100.2", "198.51.100.2"};
    update_script = {414, 480, 200};
    EXPECT_EQ(0, run_cycle());
    EXPECT_EQ(3, updates_sent());
    EXPECT_STREQ("198.51.100.2", agent.last_ip.data());
    EXPECT_THAT(pauses, ElementsAre(60'000u, 86'400'000u));
}

// No answer, 429 and 5xx are passing faults: whatever PERIOD, pauses that back off while they
// follow on (5, 10, 20, 40, then 60 minutes), the same update again each time until it is
// accepted, and only the accepted address recorded. The first numbered answer that is no fault
// starts the pauses again at 5 minutes.
TEST_F(cycle_test, passing_faults_back_off_and_resend_until_the_update_is_accepted) {
    agent.period_hours = 0;
    echo_script = std::deque<std::string>(7, "198.51.100.2");
    update_script = {0, 500, 502, 503, 429, 0, 200};
    EXPECT_EQ(0, run_cycle());
    ASSERT_EQ(7, updates_sent());
    for (size_t i = 3; i < calls.size(); i += 2) EXPECT_EQ(calls[1].path, calls[i].path);
    EXPECT_THAT(pauses, ElementsAre(5 * 60'000u, 10 * 60'000u, 20 * 60'000u, 40 * 60'000u,
                                    60 * 60'000u, 60 * 60'000u));
    EXPECT_THAT(lines(), ElementsAre("** WARNING - Update server silent; retry in 5 minutes.",
                                     "** WARNING - Update server answered 500; retry in 10 minutes.",
                                     "** WARNING - Update server answered 502; retry in 20 minutes.",
                                     "** WARNING - Update server answered 503; retry in 40 minutes.",
                                     "** WARNING - Update server answered 429; retry in 60 minutes.",
                                     "** WARNING - Update server silent; retry in 60 minutes."));
    EXPECT_STREQ("198.51.100.2", agent.last_ip.data());
    EXPECT_EQ("198.51.100.2\nhome.qel.example\nme@mail.example\n", dir.read("ACCEPTED.TXT"));

    // 304 and 414 are numbered answers: each starts the pauses again; 501 is a fault, 401 stops.
    agent.run_flag = 1;
    agent.period_hours = 1;
    pauses.clear();
    echo_script = std::deque<std::string>(6, "198.51.100.3");
    update_script = {503, 503, 304, 503, 414, 501, 401};
    echo_script.push_back("198.51.100.3");
    EXPECT_EQ(1, run_cycle());
    EXPECT_THAT(pauses, ElementsAre(5 * 60'000u, 10 * 60'000u, 3'600'000u, 5 * 60'000u, 60'000u,
                                    5 * 60'000u));
    EXPECT_STREQ("update refused (401): correct \"email\" or \"qelkey\" in KORVANE.INI, then start again",
                 cycle_stop_reason());
}

// An answer that came but holds no result number is said by what came: its HTTP status (and
// where it moved to), or that it had no result; silence is said only when nothing came back.
TEST_F(cycle_test, an_answer_without_a_result_is_said_by_its_status) {
    struct row {
        answer_facts facts;
        const char* line;
    };
    answer_facts moved{.answered = true, .http_status = 301};
    copy_cut(moved.location, "https://dyn.example/u?qelkey=********");
    const row rows[] = {
        {{.answered = true, .http_status = 404}, "** WARNING - Update server answered HTTP 404; no result; retry in 5 minutes."},
        {moved, "** WARNING - Update server answered HTTP 301, moved to https://dyn.example/u?qelkey=********; no result; retry in 5 minutes."},
        {{.answered = true}, "** WARNING - Update server answered without a result; retry in 5 minutes."},
        {{.answered = true, .http_status = 200, .numbered = true}, "** WARNING - Update server answered 0; retry in 5 minutes."},
        {{}, "** WARNING - Update server silent; retry in 5 minutes."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        static answer_facts scripted;
        scripted = r.facts;
        cycle_calls.transact = [](const char* host, const char* path) {
            if (std::string(host) == update_host)
                last_answer = scripted;
            return scripted_transact(host, path);
        };
        agent.run_flag = 1;
        agent.period_hours = 0;
        const size_t before = lines().size();
        echo_script = {"198.51.100.2", "198.51.100.2"};
        update_script = {0, 401};
        EXPECT_EQ(1, run_cycle());
        ASSERT_GT(lines().size(), before);
        EXPECT_EQ(r.line, lines()[before]);
    }
}

TEST_F(cycle_test, no_address_pauses_a_minute_silently_and_tries_again) {
    agent.period_hours = 0;
    echo_script = {"", "", "198.51.100.1"};
    EXPECT_EQ(0, run_cycle());
    EXPECT_EQ(3u, calls.size());
    EXPECT_EQ(0, updates_sent());
    EXPECT_THAT(pauses, ElementsAre(60'000u, 60'000u));
    EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(cycle_test, the_longest_periods_are_slept_exactly) {
    struct row {
        int32_t hours;
        std::vector<uint32_t> pieces;
    };
    const row rows[] = {
        {1193, {4'294'800'000u}},
        {2000, {4'294'967'295u, 2'905'032'705u}},  // 7,200,000,000 ms
        {INT32_MAX, {}},                           // about 1,800 pieces: only their sum is checked
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.hours);
        pauses.clear();
        calls.clear();
        agent.run_flag = 1;
        agent.period_hours = r.hours;
        echo_script = {"198.51.100.1", "198.51.100.9"};
        update_script = {401};
        EXPECT_EQ(1, run_cycle());
        uint64_t sum = 0;
        for (uint32_t p : pauses) sum += p;
        EXPECT_EQ(uint64_t(r.hours) * 3'600'000u, sum);
        if (!r.pieces.empty()) {
            EXPECT_EQ(r.pieces, pauses);
        }
    }
}

// A check asked for (the event posted) ends the pauses of PERIOD, of a missing address and of
// no answer, which wait for the event; the waits that result 414 and 480 ask for are plain
// sleeps and run their course.
std::vector<std::string> waits;  // "event 3600000" or "sleep 60000", in order
uint32_t event_posted_wait(uint32_t ms) {
    waits.push_back("event " + std::to_string(ms));
    cycle_clock->advance(61'000);  // a check asked for a minute on: past every spacing
    return 2;
}
uint32_t counted_sleep(uint32_t ms) {
    waits.push_back("sleep " + std::to_string(ms));
    return 0;
}

TEST_F(cycle_test, a_check_asked_for_ends_the_pauses_but_not_the_servers_waits) {
    platform::hooks.wait_event_ms = event_posted_wait;
    platform::hooks.sleep_ms = counted_sleep;
    waits.clear();
    agent.period_hours = 2000;  // two pieces: the check ends the first and skips the second
    echo_script = {"198.51.100.1", "", "198.51.100.2", "198.51.100.3", "198.51.100.4",
                   "198.51.100.4"};
    update_script = {414, 480, 0, 401};
    EXPECT_EQ(1, run_cycle());
    // The servers' waits listen for a reload; an event with none asked sleeps the rest.
    EXPECT_THAT(waits, ElementsAre("event 4294967295", "event 60000", "event 60000",
                                   "event 86400000", "sleep 86339000", "event 300000"));
    EXPECT_THAT(lines(), Contains("Checking now: SIGUSR1 ended the pause.").Times(3));
}

// A reload during a wait the update server asked for (480: a day) is read at once: settings
// for another account end the wait, which was for the old one, and its update goes out; any
// other edit lets the wait run its course.
struct reload_case {
    const char* edit;
    std::vector<std::string> waits;
    std::vector<std::string> lines;
    const char* email_sent_after;
};

class reload_in_a_wait : public cycle_test, public testing::WithParamInterface<reload_case> {};

std::string reload_edit;  // the KORVANE.INI written, then SIGUSR1, in the wait after 480
const scratch_dir* reload_dir = nullptr;
uint32_t wait_with_a_reload(uint32_t ms) {
    waits.push_back("event " + std::to_string(ms));
    if (ms == 86'400'000) {
        cycle_clock->advance(1'000);
        reload_dir->write("KORVANE.NEW", reload_edit);
        (void)std::rename("KORVANE.NEW", "KORVANE.INI");
        check_now_handler(SIGUSR1);
        return 2;
    }
    cycle_clock->advance(ms);
    return 0;
}

TEST_P(reload_in_a_wait, another_account_ends_it_and_goes_out_at_once) {
    const char* start = "QELNAME: home.qel.example\nEMAIL: me@mail.example\nQELKEY: s3cret\n";
    dir.write("KORVANE.INI", std::string(start) + "PERIOD: 2\n");
    ASSERT_EQ(1, read_ini());
    copy_cut(agent.last_ip, "198.51.100.1");
    reload_edit = GetParam().edit;
    reload_dir = &dir;
    platform::hooks.wait_event_ms = wait_with_a_reload;
    platform::hooks.sleep_ms = counted_sleep;
    waits.clear();
    echo_script = {"198.51.100.2", "198.51.100.2"};
    update_script = {480, 401};
    EXPECT_EQ(1, run_cycle());
    EXPECT_THAT(waits, ElementsAreArray(GetParam().waits));
    std::vector<std::string> expected = {"*** WARNING - Account expired.",
                                         "*** WARNING - Automatic retry in 24 hours.",
                                         "Settings read again from \"KORVANE.INI\"."};
    expected.insert(expected.end(), GetParam().lines.begin(), GetParam().lines.end());
    expected.insert(expected.end(), lines_401.begin(), lines_401.end());
    EXPECT_THAT(lines(), ElementsAreArray(expected));
    ASSERT_EQ(4u, calls.size());
    EXPECT_THAT(calls[3].path, testing::HasSubstr(GetParam().email_sent_after));
    EXPECT_EQ(GetParam().lines.empty() ? 86'400'000 : 1'000, calls[3].at_ms - calls[1].at_ms);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(edits, reload_in_a_wait, testing::Values(
    reload_case{"QELNAME: home.qel.example\nEMAIL: you@mail.example\nQELKEY: s3cret\n",
                {"event 86400000"},
                {"Checking now: the settings name another account."},
                "&email=you@mail.example&"},
    reload_case{"QELNAME: home.qel.example\nEMAIL: me@mail.example\nQELKEY: n3w\n",
                {"event 86400000"},
                {"Checking now: the settings name another account."},
                "&qelkey=n3w&"},
    reload_case{"QELNAME: home.qel.example\nEMAIL: me@mail.example\nQELKEY: s3cret\nPERIOD: 3\n",
                {"event 86400000", "event 86399000"}, {}, "&email=me@mail.example&"}),
    [](const testing::TestParamInfo<reload_case>& param) {
        return std::string(param.index == 0 ? "email" : param.index == 1 ? "key" : "period");
    });
// clang-format on

// --force: the update goes out although the address is the last one, until the server has
// answered it with 200 or 304; a 414 in between does not use the force up.
TEST_F(cycle_test, force_sends_the_unchanged_address_until_it_is_answered) {
    agent.period_hours = 1;
    force_update = true;
    echo_script = {"198.51.100.1", "198.51.100.1", "198.51.100.1", "198.51.100.9"};
    update_script = {414, 304, 401};
    EXPECT_EQ(1, run_cycle());
    EXPECT_EQ(3, updates_sent());
    EXPECT_FALSE(force_update);
    EXPECT_THAT(pauses, ElementsAre(60'000u, 3'600'000u, 3'600'000u));
}

// A storm of checks after no answer (every wait for the event ends at once): echo requests
// come 10 seconds apart at least and update requests of the same address and account a
// minute apart, each wait said in one line; a changed account is sent at once.
int passes_made = 0;
uint32_t storm_wait(uint32_t ms) {
    waits.push_back("event " + std::to_string(ms));
    return 2;
}

TEST_F(cycle_test, checks_asked_for_in_a_storm_are_spaced) {
    platform::hooks.wait_event_ms = storm_wait;
    platform::hooks.sleep_ms = [](uint32_t ms) {
        waits.push_back("sleep " + std::to_string(ms));
        cycle_clock->advance(ms);
        return 0u;
    };
    waits.clear();
    agent.period_hours = 1;
    echo_script = {"198.51.100.2", "198.51.100.2", "198.51.100.2", "198.51.100.2"};
    update_script = {0, 0, 0, 401};
    // The fourth pass is for another account, as a reload that changed it would bring.
    cycle_calls.transact = [](const char* host, const char* path) {
        const int32_t result = scripted_transact(host, path);
        if (std::string(host) == update_host && ++passes_made == 3)
            copy_cut(agent.email, "you@mail.example");
        return result;
    };
    passes_made = 0;
    EXPECT_EQ(1, run_cycle());
    // The wait for the update's minute comes after the echo, so the check after it needs none;
    // the silences back off meanwhile, and a check still ends their pauses.
    EXPECT_THAT(waits, ElementsAre("event 300000", "sleep 10000", "sleep 50000", "event 600000",
                                   "sleep 60000", "event 1200000"));
    std::vector<int64_t> echoes, updates;
    for (const call& c : calls) (c.host == echo_host ? echoes : updates).push_back(c.at_ms);
    const int64_t t0 = echoes[0];
    EXPECT_THAT(echoes, ElementsAre(t0, t0 + 10'000, t0 + 60'000, t0 + 120'000));
    EXPECT_THAT(updates, ElementsAre(t0, t0 + 60'000, t0 + 120'000, t0 + 120'000));
    const std::string silent = "** WARNING - Update server silent; retry in ";
    const std::string check = "Checking in 10 seconds, 10 after the last check.";
    const std::string now = "Checking now: SIGUSR1 ended the pause.";
    const std::string update = " seconds, a minute after the same one.";
    std::vector<std::string> expected = {silent + "5 minutes.",  check, "Updating in 50" + update,
                                         silent + "10 minutes.", now,   "Updating in 60" + update,
                                         silent + "20 minutes.", now};
    expected.insert(expected.end(), lines_401.begin(), lines_401.end());
    EXPECT_THAT(lines(), ElementsAreArray(expected));
}

// A reload that comes while an update waits for the minute after the same one is answered by
// that update: the request goes out for the account the settings read again name.
TEST_F(cycle_test, a_reload_while_an_update_waits_its_minute_is_sent_by_it) {
    dir.write("KORVANE.INI", "QELNAME: home.qel.example\nEMAIL: me@mail.example\nQELKEY: s3cret\n");
    ASSERT_EQ(1, read_ini());
    copy_cut(agent.last_ip, "198.51.100.1");
    agent.period_hours = 1;
    reload_dir = &dir;
    platform::hooks.wait_event_ms = storm_wait;
    platform::hooks.sleep_ms = [](uint32_t ms) {
        waits.push_back("sleep " + std::to_string(ms));
        cycle_clock->advance(ms);
        if (ms == 50'000) {
            reload_dir->write("KORVANE.NEW",
                              "QELNAME: home.qel.example\nEMAIL: you@mail.example\nQELKEY: s3cret\n");
            (void)std::rename("KORVANE.NEW", "KORVANE.INI");
            check_now_handler(SIGUSR1);
        }
        return 0u;
    };
    waits.clear();
    echo_script = {"198.51.100.2", "198.51.100.2"};
    update_script = {0, 401};
    EXPECT_EQ(1, run_cycle());
    EXPECT_THAT(waits, ElementsAre("event 300000", "sleep 10000", "sleep 50000"));
    ASSERT_EQ(4u, calls.size());
    EXPECT_THAT(calls[3].path, testing::HasSubstr("&email=you@mail.example&"));
    EXPECT_EQ(60'000, calls[3].at_ms - calls[1].at_ms);
    EXPECT_THAT(lines(), Contains("Settings read again from \"KORVANE.INI\"."));
}

}  // namespace
