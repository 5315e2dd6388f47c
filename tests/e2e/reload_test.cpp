// The real agent binary reloaded with SIGUSR1 (systemctl reload) after its settings file was
// edited: valid settings take effect from that pass, settings that would stop a start are
// refused there, and the agent goes on with the ones it has.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/child_program.h"
#include "tests/support/e2e_fixture.h"
#include "tests/support/log_texts.h"
#include "tests/support/sim_process.h"

namespace {

using testing::HasSubstr;
using testing::Not;

const std::string key = "Zq7-r3load";

std::string account_ini(const std::string& name, const std::string& key_line) {
    return "QELNAME: " + name + "\nEMAIL: me@mail.example\n" + key_line + "\nPERIOD: 1\n";
}

class reload_test : public e2e_fixture {
protected:
    reload_test() : e2e_fixture(key) {}

    // An edit as an editor leaves it: a new file renamed over the old one.
    void edit(const std::string& text) {
        dir.write("KORVANE.NEW", text);
        ASSERT_EQ(0, std::rename((dir.path() + "/KORVANE.NEW").c_str(),
                                 (dir.path() + "/KORVANE.INI").c_str()));
    }
};

// A changed QELNAME read at the reload is sent at once, as at a start, and recorded.
TEST_F(reload_test, an_edited_host_name_is_sent_at_the_reload) {
    start_sim({"--result", "200"});
    dir.write("KORVANE.INI", account_ini("home.qel.example", "QELKEY: " + key));
    child_program korvane(dir.path(), environment());
    ASSERT_TRUE(korvane.start());
    ASSERT_TRUE(korvane.wait_for_file("sim.log", "--- answered update 200", run_deadline));

    edit(account_ini("other.qel.example", "QELKEY: " + key));
    korvane.send_signal(SIGUSR1);
    ASSERT_TRUE(korvane.wait_for_file("sim.log", "    qelname = \"other.qel.example\"", run_deadline))
        << korvane.console();
    ASSERT_TRUE(korvane.wait_for_file("ACCEPTED.TXT", "other.qel.example", run_deadline));
    korvane.send_signal(SIGTERM);
    EXPECT_EQ(8, finish(korvane).status);

    EXPECT_EQ(1u, count_of(dir.read("KORVANE.LOG"), "Settings read again from \"KORVANE.INI\".\n"));
    EXPECT_EQ(2u, update_requests(sim->stop()).size());
    EXPECT_EQ(address + "\nother.qel.example\nme@mail.example\n", dir.read("ACCEPTED.TXT"));
}

// Settings that would stop a start (the key gone) leave the running ones in place: one
// warning says why, no error line, and the agent goes on with the old account, which has
// nothing new to send.
TEST_F(reload_test, an_edit_that_would_stop_a_start_is_refused_and_the_agent_goes_on) {
    start_sim({"--result", "200"});
    dir.write("KORVANE.INI", account_ini("home.qel.example", "QELKEY: " + key));
    child_program korvane(dir.path(), environment());
    ASSERT_TRUE(korvane.start());
    ASSERT_TRUE(korvane.wait_for_file("sim.log", "--- answered update 200", run_deadline));

    edit(account_ini("other.qel.example", "; QELKEY: gone"));
    korvane.send_signal(SIGUSR1);
    ASSERT_TRUE(korvane.wait_for("** WARNING - Settings not read again", run_deadline))
        << korvane.console();
    ASSERT_TRUE(korvane.wait_for_file("sim.log", "--- request 3 (echo)", run_deadline));
    korvane.send_signal(SIGTERM);
    EXPECT_EQ(8, finish(korvane).status);

    EXPECT_EQ(1u, count_of(dir.read("KORVANE.LOG"),
                           "** WARNING - Settings not read again (No \"qelkey\" in \"KORVANE.INI\" "
                           "file); the running ones go on.\n"));
    EXPECT_THAT(dir.read("KORVANE.LOG"), Not(HasSubstr("*** ERROR")));
    EXPECT_EQ(1u, update_requests(sim->stop()).size());
    EXPECT_EQ(address + "\nhome.qel.example\nme@mail.example\n", dir.read("ACCEPTED.TXT"));
}

// An expired account (480) waits a day, which a check does not shorten; a reload that names
// another account is read at once and ends that wait, and the new account's update goes out.
TEST_F(reload_test, another_account_read_in_the_day_after_480_is_sent_at_once) {
    start_sim({"--results", "480,200"});
    dir.write("KORVANE.INI", account_ini("home.qel.example", "QELKEY: " + key));
    child_program korvane(dir.path(), environment());
    ASSERT_TRUE(korvane.start());
    ASSERT_TRUE(korvane.wait_for("*** WARNING - Automatic retry in 24 hours.", run_deadline));

    edit(account_ini("other.qel.example", "QELKEY: " + key));
    korvane.send_signal(SIGUSR1);
    ASSERT_TRUE(korvane.wait_for_file("ACCEPTED.TXT", "other.qel.example", run_deadline))
        << korvane.console();
    korvane.send_signal(SIGTERM);
    EXPECT_EQ(8, finish(korvane).status);

    const std::string log = dir.read("KORVANE.LOG");
    EXPECT_EQ(1u, count_of(log, "Settings read again from \"KORVANE.INI\".\n"));
    EXPECT_EQ(1u, count_of(log, "Checking now: the settings name another account.\n"));
    const auto updates = update_requests(sim->stop());
    ASSERT_EQ(2u, updates.size());
    EXPECT_THAT(updates[1], HasSubstr("qelname=other.qel.example&"));
}

}  // namespace
