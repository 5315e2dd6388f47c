// Start-up and interrupts of the real agent binary, each run in a scratch folder of its own.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "tests/support/child_program.h"
#include "tests/support/e2e_fixture.h"
#include "tests/support/etc_dir.h"
#include "tests/support/log_texts.h"
#include "tests/support/scratch.h"

namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// The agent ends within a second of a signal; this leaves room for a sanitizer on a busy
// machine, since a hang is what is tested, not speed.
constexpr auto end_deadline = 5s;

const char* const complete_ini =
    "; test account\r\n"
    "QELNAME: home.qel.example\r\n"
    "EMAIL: me@mail.example\r\n"
    "QELKEY: s3cret\r\n"
    "PERIOD: 6\r\n"
    "VERBOSE: 0\r\n";

void make_fifo(const scratch_dir& dir, const std::string& name) {
    ASSERT_EQ(0, mkfifo((dir.path() + "/" + name).c_str(), 0600));
}

class startup_test : public testing::Test {
protected:
    std::vector<std::string> environment() const { return {etc.environment_entry()}; }

    scratch_dir dir;
    // An ETC folder whose hosts file knows no name: every lookup fails without the system's
    // resolver.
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

TEST_F(startup_test, a_settings_folder_gives_the_read_error_and_exits_8) {
    ASSERT_EQ(0, mkdir((dir.path() + "/KORVANE.INI").c_str(), 0700));
    child_program korvane(dir.path(), environment());
    ASSERT_TRUE(korvane.start());
    const child_exit end = korvane.wait(run_deadline);

    EXPECT_EQ(8, end.status) << korvane.errors();
    EXPECT_THAT(
        log_texts(korvane.console()),
        ElementsAre(banner, "*** ERROR " + std::to_string(EISDIR) + " reading \"KORVANE.INI\"."));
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

// KORVANE.LOG a link to a device that takes nothing: the agent runs as it would, and the
// console says once that the log is not written.
TEST_F(startup_test, a_log_on_a_full_device_is_said_once_on_the_console) {
    ASSERT_EQ(0, symlink("/dev/full", (dir.path() + "/KORVANE.LOG").c_str()));
    child_program korvane(dir.path(), environment());
    ASSERT_TRUE(korvane.start());
    const child_exit end = korvane.wait(run_deadline);

    EXPECT_EQ(8, end.status) << korvane.errors();
    EXPECT_THAT(log_texts(korvane.console()),
                ElementsAre(banner, "*** ERROR " + std::to_string(ENOSPC) + " writing KORVANE.LOG.",
                            "*** ERROR - \"KORVANE.INI\" file not found."));
}

// The echo host cannot be found, so the agent sits in its one-minute pause: a signal there
// must end it at once, with the interrupt lines and not the normal ones. With a console that
// is full from the first line on and that nobody reads, the signal comes while the banner
// still waits for it: neither the run nor the end may wait for such a console.
TEST_F(startup_test, a_signal_shuts_down_with_status_8_within_a_second) {
    enum class console { read, full_pipe, stopped_terminal };
    struct row {
        const char* name;
        int sig;
        console kind;
    };
    const row rows[] = {{"SIGTERM", SIGTERM, console::read},
                        {"SIGINT", SIGINT, console::read},
                        {"SIGHUP", SIGHUP, console::read},
                        {"SIGTERM, a full pipe", SIGTERM, console::full_pipe},
                        {"SIGHUP, a full pipe", SIGHUP, console::full_pipe},
                        {"SIGINT, a stopped terminal", SIGINT, console::stopped_terminal}};
    dir.write("KORVANE.INI", complete_ini);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dir.write("KORVANE.LOG", "");
        child_program korvane(dir.path(), environment());
        if (r.kind == console::full_pipe)
            korvane.leave_console_unread();
        if (r.kind == console::stopped_terminal)
            korvane.stop_console_terminal();
        ASSERT_TRUE(korvane.start());
        if (r.kind != console::read) {
            ASSERT_TRUE(korvane.wait_for_file("KORVANE.LOG", banner, run_deadline));
            korvane.send_signal(r.sig);
        } else {
            ASSERT_TRUE(korvane.signal_when("no DNS record", r.sig, run_deadline))
                << korvane.console() << korvane.errors();
        }
        const child_exit end = korvane.wait(end_deadline);

        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(8, end.status) << korvane.errors();
        if (r.kind == console::read) {
            const std::vector<std::string> texts = log_texts(korvane.console());
            ASSERT_GE(texts.size(), 3u);
            EXPECT_EQ(banner, texts.front());
            EXPECT_THAT(texts, Not(Contains("Normal Program Termination")));
            EXPECT_EQ("CTRL/C typed.", texts[texts.size() - 2]);
            EXPECT_EQ("Program Shutdown", texts.back());
        }
        // The log was closed whole: the file ends with the same two lines.
        const std::vector<std::string> logged = log_texts(dir.read("KORVANE.LOG"));
        ASSERT_GE(logged.size(), 3u);
        EXPECT_EQ(banner, logged.front());
        EXPECT_THAT(logged, Not(Contains("Normal Program Termination")));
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

// Once running, the agent has met the stalled console and no longer waits for it at all: its
// pass goes on to the pause, where the signal is taken.
TEST_F(startup_test, a_console_nobody_reads_does_not_hold_the_passes) {
    dir.write("KORVANE.INI", complete_ini);
    child_program korvane(dir.path(), environment());
    korvane.leave_console_unread();
    ASSERT_TRUE(korvane.start());
    ASSERT_TRUE(korvane.wait_for_file("KORVANE.LOG", "no DNS record", run_deadline))
        << dir.read("KORVANE.LOG");
    korvane.send_signal(SIGTERM);
    const child_exit end = korvane.wait(end_deadline);
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(8, end.status) << korvane.errors();
    EXPECT_EQ("Program Shutdown", log_texts(dir.read("KORVANE.LOG")).back());
}

// KORVANE.INI and KORVANE.LOG as FIFOs stop the agent at once; LASTIP.TXT as one is said and
// passed over, and the agent runs on until it is signalled.
TEST_F(startup_test, a_fifo_in_place_of_a_file_is_refused_without_waiting) {
    make_fifo(dir, "KORVANE.INI");
    child_program ini(dir.path(), environment());
    ASSERT_TRUE(ini.start());
    child_exit end = ini.wait(end_deadline);
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(8, end.status) << ini.errors();
    EXPECT_THAT(log_texts(ini.console()),
                ElementsAre(banner, "*** ERROR - \"KORVANE.INI\" is a pipe or socket."));

    ASSERT_EQ(0, std::remove((dir.path() + "/KORVANE.INI").c_str()));
    dir.write("KORVANE.INI", complete_ini);
    make_fifo(dir, "LASTIP.TXT");
    child_program lastip(dir.path(), environment());
    ASSERT_TRUE(lastip.start());
    ASSERT_TRUE(lastip.signal_when("no DNS record", SIGTERM, run_deadline)) << lastip.console();
    end = lastip.wait(end_deadline);
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(8, end.status) << lastip.errors();
    const char* const passed_over = "** WARNING - \"LASTIP.TXT\" is a pipe or socket.";
    const std::vector<std::string> texts = log_texts(lastip.console());
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(passed_over, texts[1]);
    EXPECT_EQ("Program Shutdown", texts.back());

    ASSERT_EQ(0, std::remove((dir.path() + "/KORVANE.LOG").c_str()));
    make_fifo(dir, "KORVANE.LOG");
    child_program log(dir.path(), environment());
    ASSERT_TRUE(log.start());
    end = log.wait(end_deadline);
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(8, end.status) << log.errors();
    EXPECT_EQ("*** ERROR - KORVANE.LOG is a pipe or socket.\n", log.console());
}

// KORVANE.INI a device that never ends, or a file too large to be settings: refused at once,
// with one line, whatever signal comes meanwhile.
TEST_F(startup_test, an_endless_or_huge_settings_file_is_refused_at_once) {
    ASSERT_EQ(0, symlink("/dev/zero", (dir.path() + "/KORVANE.INI").c_str()));
    for (const bool signalled : {false, true}) {
        SCOPED_TRACE(signalled);
        child_program korvane(dir.path(), environment());
        ASSERT_TRUE(korvane.start());
        if (signalled) {
            ASSERT_TRUE(korvane.signal_when(banner, SIGTERM, run_deadline));
        }
        const child_exit end = korvane.wait(end_deadline);
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(8, end.status) << korvane.errors();
        if (!signalled) {  // after the warning that the device can be written by all
            const std::vector<std::string> texts = log_texts(korvane.console());
            ASSERT_FALSE(texts.empty());
            EXPECT_EQ("*** ERROR - \"KORVANE.INI\" is a device.", texts.back());
        }
    }
    ASSERT_EQ(0, std::remove((dir.path() + "/KORVANE.INI").c_str()));
    dir.write("KORVANE.INI", std::string(complete_ini) + std::string(65536, ';'));
    child_program huge(dir.path(), environment());
    ASSERT_TRUE(huge.start());
    const child_exit end = huge.wait(end_deadline);
    EXPECT_EQ(8, end.status) << huge.errors();
    EXPECT_THAT(log_texts(huge.console()),
                ElementsAre(banner, "*** ERROR - \"KORVANE.INI\" is larger than 65536 bytes."));
}

// A second agent in a folder where one runs says so and stops; the first runs on. SIGUSR2 and
// SIGALRM mean nothing to the agent: only the SIGTERM after them ends it.
TEST_F(startup_test, a_second_agent_in_the_folder_stops_and_stray_signals_are_ignored) {
    dir.write("KORVANE.INI", complete_ini);
    child_program first(dir.path(), environment());
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.wait_for("no DNS record", run_deadline)) << first.console();

    child_program second(dir.path(), environment());
    ASSERT_TRUE(second.start());
    const child_exit refused = second.wait(end_deadline);
    EXPECT_EQ(8, refused.status) << second.errors();
    EXPECT_THAT(log_texts(second.console()),
                ElementsAre("*** ERROR - Another agent is running in this folder."));

    first.send_signal(SIGUSR2);
    first.send_signal(SIGALRM);
    first.send_signal(SIGTERM);
    const child_exit end = first.wait(end_deadline);
    EXPECT_EQ(8, end.status) << first.errors();
    const std::vector<std::string> texts = log_texts(first.console());
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ("CTRL/C typed.", texts[texts.size() - 2]);
    EXPECT_EQ("Program Shutdown", texts.back());

    // Once the first has gone, the folder is free again: nothing of the lock is left behind.
    child_program third(dir.path(), environment());
    ASSERT_TRUE(third.start());
    ASSERT_TRUE(third.signal_when("no DNS record", SIGTERM, run_deadline)) << third.console();
    EXPECT_EQ(8, third.wait(end_deadline).status);
}

// The agent started by a shell in an unusual state: standard output closed, a umask of 000, a
// file size limit that KORVANE.LOG has reached.
TEST_F(startup_test, an_unusual_process_state_changes_no_line) {
    const std::string missing = "*** ERROR - \"KORVANE.INI\" file not found.";
    const std::string binary = KORVANE_BINARY;
    struct row {
        const char* what;
        std::string shell;
    };
    const row rows[] = {
        {"standard output closed", "exec " + binary + " >&-"},
        {"umask 000", "umask 000; exec " + binary},
        // 1 block of 512 bytes; the log holds 500.
        {"file size limit", "ulimit -f 1; exec " + binary},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::remove((dir.path() + "/KORVANE.LOG").c_str());
        const bool limited = std::string(r.what) == "file size limit";
        const std::string before = limited ? std::string(499, 'x') + "\n" : "";
        if (limited)
            dir.write("KORVANE.LOG", before);
        child_program korvane(dir.path(), environment(), "/bin/sh", {"-c", r.shell});
        ASSERT_TRUE(korvane.start());
        const child_exit end = korvane.wait(run_deadline);
        EXPECT_EQ(8, end.status) << korvane.errors();  // not 153: SIGXFSZ is ignored
        if (limited) {
            // Said as a full disk is, and no line torn: the log is as it was.
            EXPECT_THAT(log_texts(korvane.console()),
                        ElementsAre(banner, "*** ERROR " + std::to_string(ENOSPC) +
                                                " writing KORVANE.LOG.",
                                    missing));
            EXPECT_EQ(before, dir.read("KORVANE.LOG"));
            continue;
        }
        // Each line once: the log never takes the console's descriptor.
        EXPECT_THAT(log_texts(dir.read("KORVANE.LOG")), ElementsAre(banner, missing));
        struct stat info {};
        ASSERT_EQ(0, stat((dir.path() + "/KORVANE.LOG").c_str(), &info));
        EXPECT_EQ(0, int(info.st_mode & (S_IWGRP | S_IWOTH))) << std::oct << info.st_mode;
    }
}

}  // namespace

namespace {

// A hosts file that never ends (a device) or never opens (a FIFO without a writer), with ETC
// and a good services file: one line naming it within a second, no hang, the pass's minute's
// wait, and a TERM ends the agent as ever.
TEST_F(startup_test, a_hosts_file_that_is_no_file_is_one_error_line_and_no_hang) {
    struct row {
        const char* kind;
        int (*make)(const std::string& path);
    };
    const row rows[] = {
        {"device", [](const std::string& path) { return symlink("/dev/zero", path.c_str()); }},
        {"fifo", [](const std::string& path) { return mkfifo(path.c_str(), 0600); }},
    };
    dir.write("KORVANE.INI", complete_ini);
    const std::string hosts = etc.path() + "/hosts";
    for (const row& r : rows) {
        SCOPED_TRACE(r.kind);
        std::remove(hosts.c_str());
        ASSERT_EQ(0, r.make(hosts));
        child_program korvane(dir.path(), environment());
        ASSERT_TRUE(korvane.start());
        const std::string refused =
            "*** ERROR - \"" + hosts + "\" is not a regular file; no name is looked up in it.";
        ASSERT_TRUE(korvane.wait_for_file("KORVANE.LOG", "no name is looked up in it.", 1s))
            << korvane.console();
        korvane.send_signal(SIGTERM);
        EXPECT_EQ(8, korvane.wait(end_deadline).status) << korvane.errors();
        EXPECT_THAT(
            log_texts(dir.read("KORVANE.LOG")),
            testing::IsSupersetOf({std::string(banner), refused, std::string("CTRL/C typed."),
                                   std::string("Program Shutdown")}));
        EXPECT_EQ(1u, count_of(dir.read("KORVANE.LOG"), "no name is looked up in it"));
        std::remove((dir.path() + "/KORVANE.LOG").c_str());
    }
}

// Signals are blocked by the start code, the one place that blocks them: the running agent has
// all six blocked (it takes them from its signalfd), and one pending at the exec itself is taken
// on the agent's own path, "CTRL/C typed.", never the default action. --help, which takes none,
// has them unblocked again.
sigset_t blocked_of(pid_t pid) {
    sigset_t set;
    sigemptyset(&set);
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("SigBlk:\t");
    if (at == std::string::npos)
        return set;
    const unsigned long long mask = std::stoull(status.substr(at + 8, 16), nullptr, 16);
    for (int sig = 1; sig < 64; ++sig)
        if ((mask >> (sig - 1)) & 1)
            sigaddset(&set, sig);
    return set;
}

TEST_F(startup_test, signals_are_blocked_before_main_and_one_pending_at_exec_is_taken) {
    dir.write("KORVANE.INI", complete_ini);
    {
        child_program running(dir.path(), environment());
        ASSERT_TRUE(running.start());
        ASSERT_TRUE(running.wait_for("no DNS record", run_deadline)) << running.console();
        // Under qemu-user the kernel's mask is the emulator's, in the build machine's numbers.
        const sigset_t blocked = blocked_of(running.pid());
        for (int sig : {SIGABRT, SIGQUIT, SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
            if (std::getenv("QEMU_LD_PREFIX") == nullptr) {
                EXPECT_TRUE(sigismember(&blocked, sig)) << sig;
            }
        }
        running.send_signal(SIGTERM);
        EXPECT_EQ(8, running.wait(end_deadline).status);
    }
    {
        child_program held(dir.path(), environment(), KORVANE_BINARY, {"--help"});
        held.leave_console_unread();  // its write waits for good: a TERM must still end it,
        ASSERT_TRUE(held.start());    // whether it comes before the write or during it
        held.send_signal(SIGTERM);
        EXPECT_EQ(SIGTERM, held.wait(end_deadline).signal);
    }
    std::remove((dir.path() + "/KORVANE.LOG").c_str());

    // cross-test.sh sets QEMU_LD_PREFIX where the test programs run under qemu-user; there the
    // emulator starts before the program and takes a signal pending at exec itself.
    if (std::getenv("QEMU_LD_PREFIX") != nullptr)
        GTEST_SKIP() << "qemu-user takes a signal pending at exec before the program can";
    const std::string folder = dir.path();
    const std::string etc_entry = etc.environment_entry();
    child_program pending([folder, etc_entry](int) {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, nullptr);
        kill(getpid(), SIGTERM);  // pending across the exec
        if (chdir(folder.c_str()) != 0)
            return 3;
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        char* argv[] = {const_cast<char*>(KORVANE_BINARY), nullptr};
        char* envp[] = {const_cast<char*>(etc_entry.c_str()), nullptr};
        execve(KORVANE_BINARY, argv, envp);
        return 4;
    });
    ASSERT_TRUE(pending.start());
    const child_exit end = pending.wait(end_deadline);
    EXPECT_EQ(8, end.status);
    EXPECT_EQ(0, end.signal);
    const std::vector<std::string> lines = log_texts(dir.read("KORVANE.LOG"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ("CTRL/C typed.", lines[lines.size() - 2]);
    EXPECT_EQ("Program Shutdown", lines.back());
}

}  // namespace

namespace {

// A time zone file that is a FIFO, whose blocking open would never return: passed over, so the
// banner comes and a TERM ends the agent as ever.
TEST_F(startup_test, a_time_zone_fifo_holds_nothing) {
    dir.write("KORVANE.INI", complete_ini);
    make_fifo(dir, "zone");
    child_program korvane(dir.path(), {etc.environment_entry(), "TZ=" + dir.path() + "/zone"});
    ASSERT_TRUE(korvane.start());
    ASSERT_TRUE(korvane.signal_when(banner, SIGTERM, run_deadline)) << korvane.console();
    EXPECT_EQ(8, korvane.wait(end_deadline).status);
    EXPECT_THAT(log_texts(korvane.console()), Contains("Program Shutdown"));
}

}  // namespace
