// The real agent binary started again and again in one folder against korvane-sim: an update
// the service has not accepted goes out at the next start, one it has accepted does not,
// unless the account it was accepted for has changed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_program.h"
#include "tests/support/e2e_fixture.h"
#include "tests/support/etc_dir.h"
#include "tests/support/log_texts.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_process.h"

namespace {

using testing::HasSubstr;

const std::string key = "Zq7-k3y";
const std::string accepted_record = address + "\nhome.qel.example\nme@mail.example\n";

std::string account_ini(const std::string& name = "home.qel.example",
                        const std::string& email = "me@mail.example",
                        const std::string& account_key = key) {
    return "QELNAME: " + name + "\nEMAIL: " + email + "\nQELKEY: " + account_key +
           "\nPERIOD: 0\nVERBOSE: 1\n";
}

// Each update request as the simulator logged it: the request line (the key masked) and its
// header lines, byte for byte.
std::vector<std::string> update_request_blocks(const std::string& sim_log) {
    std::vector<std::string> blocks;
    bool in_update = false;
    for (const std::string& line : log_lines(sim_log)) {
        if (line.rfind("--- request ", 0) == 0 && line.find("(update)") != std::string::npos) {
            in_update = true;
            blocks.emplace_back();
            continue;
        }
        if (line.rfind("---", 0) == 0 || line.rfind("    ", 0) == 0)
            in_update = false;
        if (in_update)
            blocks.back() += line + "\n";
    }
    return blocks;
}

class restart_test : public e2e_fixture {
protected:
    restart_test() : e2e_fixture(key) {}

    // Runs the agent to its own end; or, given a line of its own or of the simulator's log
    // to wait for, until that line is out, and ends it there with sig. Returns the exit
    // status.
    int run(const std::string& agent_line = "", const std::string& sim_line = "",
            int sig = SIGTERM) {
        child_program korvane(dir.path(), {etc.environment_entry()});
        EXPECT_TRUE(korvane.start());
        if (!agent_line.empty()) {
            EXPECT_TRUE(korvane.signal_when(agent_line, sig, run_deadline)) << korvane.console();
        }
        if (!sim_line.empty()) {
            EXPECT_TRUE(korvane.wait_for_file("sim.log", sim_line, run_deadline))
                << korvane.console();
            korvane.send_signal(sig);
        }
        return finish(korvane).status;
    }
};

// The first start's update is not accepted; the next start sends the same request again and
// the service's 200 is recorded.
struct lost_row {
    const char* name;
    std::vector<std::string> results;  // the simulator's answers, one per update request
    std::string first_ini;
    // The first run is ended at a line of its own or of the simulator's; with neither, it
    // ends itself.
    std::string agent_line;
    std::string sim_line;
    int first_status;  // -1: killed
    int sig = SIGTERM;
};

class lost_update : public restart_test, public testing::WithParamInterface<lost_row> {};

TEST_P(lost_update, is_sent_again_at_the_next_start) {
    const lost_row& row = GetParam();
    std::string results;
    for (const std::string& r : row.results) results += (results.empty() ? "" : ",") + r;
    start_sim({"--results", results});
    dir.write("KORVANE.INI", row.first_ini);
    EXPECT_EQ(row.first_status, run(row.agent_line, row.sim_line, row.sig));
    EXPECT_EQ(address + "\n", dir.read("LASTIP.TXT"));  // seen, but not accepted

    dir.write("KORVANE.INI", account_ini());
    EXPECT_EQ(0, run());
    EXPECT_EQ(accepted_record, dir.read("ACCEPTED.TXT"));
    EXPECT_EQ(0, run());  // accepted now: nothing more is sent

    const std::string sim_log = sim->stop();
    const std::vector<std::string> sent = update_request_blocks(sim_log);
    ASSERT_EQ(2u, sent.size()) << sim_log;
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_THAT(sent[1], HasSubstr("&ipaddress=" + address + "&"));
    EXPECT_THAT(sim_log, HasSubstr("--- answered update 200"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(first_start, lost_update, testing::Values(
    // The key is wrong (401, which stops the agent); the user fixes it.
    lost_row{"refused_then_key_fixed", {"200"}, account_ini("home.qel.example",
             "me@mail.example", "wrong"), "", "", 1},
    lost_row{"reset_without_answer", {"reset", "200"}, account_ini(),
             "** WARNING - Update server silent", "", 8},
    // Once the whole request is in: a request cut short is no update to the simulator.
    lost_row{"signal_while_the_update_server_stalls", {"stall", "200"}, account_ini(), "",
             "--- stalling: no answer", 8},
    // A crash: nothing of the agent's own shutdown runs.
    lost_row{"killed_while_the_update_server_stalls", {"stall", "200"}, account_ini(), "",
             "--- stalling: no answer", -1, SIGKILL},
    lost_row{"signal_in_the_414_pause", {"414", "200"}, account_ini(),
             "** WARNING - Automatic Retry in 60", "", 8}),
    [](const testing::TestParamInfo<lost_row>& row_info) { return row_info.param.name; });
// clang-format on

// An accepted update, then a change, then restarts: what goes out again.
struct change_row {
    const char* name;
    std::function<void(const scratch_dir&)> change;
    int restarts;
    size_t updates;  // in all, the first one included
};

class after_accepted : public restart_test, public testing::WithParamInterface<change_row> {};

TEST_P(after_accepted, a_restart_sends_only_what_the_service_has_not_accepted) {
    const change_row& row = GetParam();
    start_sim({"--result", "200"});
    dir.write("KORVANE.INI", account_ini());
    EXPECT_EQ(0, run());
    EXPECT_EQ(accepted_record, dir.read("ACCEPTED.TXT"));

    row.change(dir);
    for (int i = 0; i < row.restarts; ++i) EXPECT_EQ(0, run());
    EXPECT_EQ(row.updates, update_request_blocks(sim->stop()).size());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(changes, after_accepted, testing::Values(
    change_row{"nothing", [](const scratch_dir&) {}, 3, 1},
    change_row{"lastip_removed", [](const scratch_dir&) { std::remove("LASTIP.TXT"); }, 2, 2},
    change_row{"qelname", [](const scratch_dir& d) {
        d.write("KORVANE.INI", account_ini("other.qel.example")); }, 2, 2},
    change_row{"email", [](const scratch_dir& d) {
        d.write("KORVANE.INI", account_ini("home.qel.example", "you@mail.example")); }, 2, 2},
    // The key is not what the service accepted an address for.
    change_row{"qelkey_only", [](const scratch_dir& d) {
        d.write("KORVANE.INI", account_ini("home.qel.example", "me@mail.example", "other"));
    }, 1, 1}),
    [](const testing::TestParamInfo<change_row>& row_info) { return row_info.param.name; });
// clang-format on

// A folder from before the record: its LASTIP.TXT was taken as accepted then, and is now; the
// record is made from it, so the upgrade sends nothing.
TEST_F(restart_test, a_folder_from_before_the_record_sends_nothing_and_makes_one) {
    start_sim({"--result", "200"});
    dir.write("KORVANE.INI", account_ini());
    dir.write("LASTIP.TXT", address + "\r\n");
    EXPECT_EQ(0, run());
    EXPECT_EQ(accepted_record, dir.read("ACCEPTED.TXT"));
    EXPECT_EQ(0, run());
    EXPECT_EQ(0u, update_request_blocks(sim->stop()).size());
}

}  // namespace
