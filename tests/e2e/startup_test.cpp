// Start-up and interrupts of the real agent binary, each run in a scratch folder of its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "tests/support/child_program.h"
#include "tests/support/etc_dir.h"
#include "tests/support/log_texts.h"
#include "tests/support/scratch.h"

namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr auto run_deadline = 20s;  // generous for sanitizer builds; a normal run takes ms

const char* const banner = "Sandovar 12 Dynamic DNS Agent, version 1.2";

const char* const complete_ini =
    "; test account\r\n"
    "QELNAME: home.qel.example\r\n"
    "EMAIL: me@mail.example\r\n"
    "QELKEY: s3cret\r\n"
    "PERIOD: 6\r\n"
    "VERBOSE: 0\r\n";

// An ETC folder whose hosts file knows no name: every lookup fails without the system's
// resolver.
class startup_test : public testing::Test {
protected:
    std::vector<std::string> environment() const { return {etc.environment_entry()}; }

    scratch_dir dir;
    etc_dir etc{80, {}};
};

TEST_F(startup_test, without_settings_file_writes_banner_and_reason_and_exits_8) {
    child_program korvane(dir.path(), environment());
    ASSERT_TRUE(korvane.start());
    const child_exit end = korvane.wait(run_deadline);

    EXPECT_EQ(8, end.status) << korvane.errors();
    const char* const missing = "*** ERROR - \"KORVANE.INI\" file not found.";
    EXPECT_THAT(log_texts(korvane.console()), ElementsAre(banner, missing));
    EXPECT_THAT(log_texts(dir.read("KORVANE.LOG")), ElementsAre(banner, missing));
}

TEST_F(startup_test, unopenable_log_gives_one_unstamped_console_line_and_exits_8) {
    dir.write("KORVANE.INI", complete_ini);
    ASSERT_EQ(0, mkdir((dir.path() + "/KORVANE.LOG").c_str(), 0700));
    child_program korvane(dir.path(), environment());
    ASSERT_TRUE(korvane.start());
    const child_exit end = korvane.wait(run_deadline);

    EXPECT_EQ(8, end.status) << korvane.errors();
    EXPECT_EQ("*** ERROR " + std::to_string(EISDIR) + " opening KORVANE.LOG.\n", korvane.console());
}

// The echo host cannot be found, so the agent sits in its one-minute pause: a signal there
// must end it at once, with the interrupt lines and not the normal ones.
TEST_F(startup_test, a_signal_during_the_pause_shuts_down_with_status_8) {
    struct row {
        const char* name;
        int sig;
    };
    const row rows[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
    dir.write("KORVANE.INI", complete_ini);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dir.write("KORVANE.LOG", "");
        child_program korvane(dir.path(), environment());
        ASSERT_TRUE(korvane.start());
        ASSERT_TRUE(korvane.signal_when("no DNS record", r.sig, run_deadline))
            << korvane.console() << korvane.errors();
        const child_exit end = korvane.wait(1s);

        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(8, end.status) << korvane.errors();
        const std::vector<std::string> texts = log_texts(korvane.console());
        ASSERT_GE(texts.size(), 3u);
        EXPECT_EQ(banner, texts.front());
        EXPECT_THAT(texts, Not(Contains("Normal Program Termination")));
        EXPECT_EQ("CTRL/C typed.", texts[texts.size() - 2]);
        EXPECT_EQ("Program Shutdown", texts.back());
        // The log was closed whole: the file ends with the same two lines.
        const std::vector<std::string> logged = log_texts(dir.read("KORVANE.LOG"));
        ASSERT_GE(logged.size(), 2u);
        EXPECT_EQ("CTRL/C typed.", logged[logged.size() - 2]);
        EXPECT_EQ("Program Shutdown", logged.back());
        EXPECT_THAT(dir.read("KORVANE.LOG"), Not(HasSubstr("s3cret")));
    }
}

// The key sits in the agent's memory, so a crash must not leave it in a core file.
TEST_F(startup_test, the_running_agent_leaves_no_core_file) {
    dir.write("KORVANE.INI", complete_ini);
    child_program korvane(dir.path(), environment());
    ASSERT_TRUE(korvane.start());
    ASSERT_TRUE(korvane.wait_for("no DNS record", run_deadline)) << korvane.console();
    const std::string limits = read_file("/proc/" + std::to_string(korvane.pid()) + "/limits");
    EXPECT_THAT(limits, testing::ContainsRegex("Max core file size +0 +0 "));
}

}  // namespace
