// The real agent binary where a write or an open would block: a console nobody reads, a FIFO
// in place of one of its files. A signal must still end it at once, with its last lines in
// KORVANE.LOG, and no open may wait for a peer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/agent_binary.h"
#include "tests/support/scratch.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

constexpr auto start_deadline = 20s;  // generous for sanitizer builds
// A hang is what is tested, not speed: the agent ends within a second, this only has to be
// longer than that under a sanitizer on a busy machine.
constexpr auto end_deadline = 5s;

const char* const banner = "Sandovar 12 Dynamic DNS Agent, version 1.2";
const char* const no_record = "no DNS record";  // the failed lookup of the echo host

const char* const complete_ini =
    "QELNAME: home.qel.example\r\n"
    "EMAIL: me@mail.example\r\n"
    "QELKEY: s3cret\r\n";

// A folder whose hosts file knows no name, so the agent settles in its one-minute pause.
class blocking_test : public testing::Test {
protected:
    blocking_test() {
        dir.write("hosts", "");
        dir.write("services", "www-http 80/tcp\n");
    }
    std::vector<std::string> environment() const { return {"ETC=" + dir.path()}; }
    void make_fifo(const std::string& name) const {
        ASSERT_EQ(0, mkfifo((dir.path() + "/" + name).c_str(), 0600));
    }
    std::vector<std::string> logged() const { return console_texts(dir.read("KORVANE.LOG")); }

    scratch_dir dir;
};

// The console is full from the first line on: the agent must not wait for it, neither to run
// nor to end.
TEST_F(blocking_test, a_console_nobody_reads_does_not_hold_a_signal) {
    struct row {
        const char* name;
        int sig;
    };
    const row rows[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    dir.write("KORVANE.INI", complete_ini);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dir.write("KORVANE.LOG", "");
        agent_process korvane(dir.path(), environment());
        korvane.leave_console_unread();
        ASSERT_TRUE(korvane.start());
        // Signalled while the banner still waits for the console.
        ASSERT_TRUE(korvane.wait_for_file("KORVANE.LOG", banner, start_deadline));
        korvane.send_signal(r.sig);
        const agent_exit end = korvane.wait(end_deadline);

        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(8, end.status) << korvane.errors();
        const std::vector<std::string> texts = logged();
        ASSERT_GE(texts.size(), 3u);
        EXPECT_EQ(banner, texts.front());
        EXPECT_EQ("CTRL/C typed.", texts[texts.size() - 2]);
        EXPECT_EQ("Program Shutdown", texts.back());
    }
}

// Once running, the agent has met the stalled console and no longer waits for it at all: its
// pass goes on to the pause, where the signal is taken.
TEST_F(blocking_test, a_console_nobody_reads_does_not_hold_the_passes) {
    dir.write("KORVANE.INI", complete_ini);
    agent_process korvane(dir.path(), environment());
    korvane.leave_console_unread();
    ASSERT_TRUE(korvane.start());
    ASSERT_TRUE(korvane.wait_for_file("KORVANE.LOG", no_record, start_deadline))
        << dir.read("KORVANE.LOG");
    korvane.send_signal(SIGTERM);
    const agent_exit end = korvane.wait(end_deadline);
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(8, end.status) << korvane.errors();
    EXPECT_EQ("Program Shutdown", logged().back());
}

// KORVANE.INI and KORVANE.LOG as FIFOs stop the agent at once; LASTIP.TXT as one is said and
// passed over, and the agent runs on until it is signalled.
TEST_F(blocking_test, a_fifo_in_place_of_a_file_is_refused_without_waiting) {
    make_fifo("KORVANE.INI");
    agent_process ini(dir.path(), environment());
    ASSERT_TRUE(ini.start());
    agent_exit end = ini.wait(end_deadline);
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(8, end.status) << ini.errors();
    EXPECT_THAT(console_texts(ini.console()),
                ElementsAre(banner, "*** ERROR - \"KORVANE.INI\" is a pipe or socket."));

    ASSERT_EQ(0, std::remove((dir.path() + "/KORVANE.INI").c_str()));
    dir.write("KORVANE.INI", complete_ini);
    make_fifo("LASTIP.TXT");
    agent_process lastip(dir.path(), environment());
    ASSERT_TRUE(lastip.start());
    ASSERT_TRUE(lastip.signal_when(no_record, SIGTERM, start_deadline)) << lastip.console();
    end = lastip.wait(end_deadline);
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(8, end.status) << lastip.errors();
    const char* const passed_over = "** WARNING - \"LASTIP.TXT\" is a pipe or socket.";
    const std::vector<std::string> texts = console_texts(lastip.console());
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(passed_over, texts[1]);
    EXPECT_EQ("Program Shutdown", texts.back());

    ASSERT_EQ(0, std::remove((dir.path() + "/KORVANE.LOG").c_str()));
    make_fifo("KORVANE.LOG");
    agent_process log(dir.path(), environment());
    ASSERT_TRUE(log.start());
    end = log.wait(end_deadline);
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(8, end.status) << log.errors();
    EXPECT_EQ("*** ERROR - KORVANE.LOG is a pipe or socket.\n", log.console());
}

}  // namespace
