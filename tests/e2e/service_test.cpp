// The real agent binary as a service manager runs it: told through a notify socket, writing
// to the journal's stream, and warning about a settings file that others can read.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "tests/support/child_program.h"
#include "tests/support/e2e_fixture.h"
#include "tests/support/etc_dir.h"
#include "tests/support/log_texts.h"
#include "tests/support/notify_listener.h"
#include "tests/support/scratch.h"

namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

const std::string no_record =
    "*** ERROR in connect_socket() - no DNS record for \"" KORVANE_TEST_ECHO_HOST "\".";

const char* const complete_ini =
    "QELNAME: home.qel.example\n"
    "EMAIL: me@mail.example\n"
    "QELKEY: s3cret\n"
    "PERIOD: 6\n";

// The hosts file knows no name: the echo server is never found, and the agent sits in its
// one-minute pause until it is stopped.
class service_test : public testing::Test {
protected:
    service_test() { dir.write("KORVANE.INI", complete_ini); }
    std::vector<std::string> environment() const { return {etc.environment_entry()}; }

    scratch_dir dir;
    etc_dir etc{80, {}};
};

TEST_F(service_test, tells_the_manager_ready_status_keep_alive_and_stopping) {
    notify_listener manager("@korvane-e2e-" + std::to_string(getpid()));
    ASSERT_TRUE(manager.bound());
    std::vector<std::string> env = environment();
    env.push_back("NOTIFY_SOCKET=" + manager.address());
    child_program korvane(dir.path(), env);
    ASSERT_TRUE(korvane.start());

    ASSERT_TRUE(manager.wait_for("READY=1", run_deadline)) << korvane.console();
    ASSERT_TRUE(manager.wait_for("STATUS=Pausing 60 seconds", run_deadline));
    // The Monitor Thread's tick, once a second, while the main thread pauses.
    ASSERT_TRUE(manager.wait_for("WATCHDOG=1", 5s));
    korvane.send_signal(SIGTERM);
    ASSERT_TRUE(manager.wait_for("STOPPING=1", run_deadline));
    EXPECT_EQ(8, korvane.wait(run_deadline).status);

    const std::vector<std::string>& got = manager.messages();
    EXPECT_EQ("READY=1\nSTATUS=Checking the address", got.front());
    EXPECT_EQ("STOPPING=1\nSTATUS=Stopping, exit status 8", got.back());
    for (const std::string& m : got) EXPECT_THAT(m, Not(HasSubstr("s3cret")));
    // The console is unchanged: the manager is told, not the reader.
    EXPECT_THAT(log_texts(korvane.console()), Contains(no_record.substr(0, 53)));
}

// systemd gives a service's standard output to the journal and names it in JOURNAL_STREAM. The
// wrapper does the same with the pipe the test reads, then becomes the agent.
child_program agent_on_journal(const scratch_dir& dir, std::vector<std::string> env) {
    dir.write("as-journal",
              "#!/bin/sh\n"
              "JOURNAL_STREAM=$(/usr/bin/stat -L -c %d:%i /proc/$$/fd/1)\n"
              "export JOURNAL_STREAM\n"
              "exec \"$KORVANE\"\n");
    EXPECT_EQ(0, chmod((dir.path() + "/as-journal").c_str(), 0700));
    env.push_back(std::string("KORVANE=") + KORVANE_BINARY);
    return child_program(dir.path(), env, dir.path() + "/as-journal");
}

TEST_F(service_test, a_journal_console_gets_whole_lines_with_priorities_and_no_stamp) {
    child_program korvane = agent_on_journal(dir, environment());
    ASSERT_TRUE(korvane.start());
    ASSERT_TRUE(korvane.signal_when("no DNS record", SIGTERM, run_deadline)) << korvane.errors();
    EXPECT_EQ(8, korvane.wait(run_deadline).status);

    // The error is longer than a terminal's 53 characters and comes whole.
    EXPECT_THAT(log_lines(korvane.console()),
                ElementsAre(std::string("<6>") + banner, "<3>" + no_record, "<6>CTRL/C typed.",
                            "<6>Program Shutdown"));
    // The log keeps its stamps.
    EXPECT_THAT(log_texts(dir.read("KORVANE.LOG")),
                ElementsAre(banner, no_record, "CTRL/C typed.", "Program Shutdown"));
    EXPECT_THAT(dir.read("KORVANE.LOG"), Not(HasSubstr("<6>")));
}

// The one line written before the log is open goes to the journal with its priority too.
TEST_F(service_test, a_log_that_cannot_be_opened_is_an_error_on_the_journal) {
    ASSERT_EQ(0, mkdir((dir.path() + "/KORVANE.LOG").c_str(), 0700));
    child_program korvane = agent_on_journal(dir, environment());
    ASSERT_TRUE(korvane.start());
    EXPECT_EQ(8, korvane.wait(run_deadline).status);
    EXPECT_EQ("<3>*** ERROR " + std::to_string(EISDIR) + " opening KORVANE.LOG.\n",
              korvane.console());
}

struct access_case {
    mode_t mode;
    const char* warning;  // null: none
};

// Each mode in a folder of its own.
class settings_access_test : public service_test,
                             public testing::WithParamInterface<access_case> {};

TEST_P(settings_access_test,
       a_settings_file_others_can_reach_is_warned_about_and_the_agent_goes_on) {
    const access_case& r = GetParam();
    ASSERT_EQ(0, chmod((dir.path() + "/KORVANE.INI").c_str(), r.mode));
    child_program korvane(dir.path(), environment());
    ASSERT_TRUE(korvane.start());
    ASSERT_TRUE(korvane.signal_when("no DNS record", SIGTERM, run_deadline));
    EXPECT_EQ(8, korvane.wait(run_deadline).status);
    std::vector<std::string> expected = {banner};
    if (r.warning != nullptr)
        expected.push_back(r.warning);
    expected.insert(expected.end(), {no_record, "CTRL/C typed.", "Program Shutdown"});
    EXPECT_THAT(log_texts(dir.read("KORVANE.LOG")), testing::ElementsAreArray(expected));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(modes, settings_access_test, testing::Values(
    access_case{0600, nullptr},
    access_case{0400, nullptr},
    access_case{0640,
        "** WARNING - \"KORVANE.INI\" can be read by other users (mode 0640): chmod 600 KORVANE.INI."},
    access_case{0602,
        "** WARNING - \"KORVANE.INI\" can be written by other users (mode 0602): chmod 600 KORVANE.INI."},
    access_case{0666,
        "** WARNING - \"KORVANE.INI\" can be read and written by other users (mode 0666): chmod 600 KORVANE.INI."}),
    [](const testing::TestParamInfo<access_case>& param) {
        return "mode_0" + std::to_string(param.param.mode >> 6) +
               std::to_string((param.param.mode >> 3) & 7) + std::to_string(param.param.mode & 7);
    });
// clang-format on

}  // namespace
