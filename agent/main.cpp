// Start-up and shutdown of the agent: the one file outside the library.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "agent/base/log.h"
#include "agent/base/notify.h"
#include "agent/base/state.h"
#include "agent/cycle.h"
#include "agent/ini_access.h"
#include "agent/ini_check.h"
#include "agent/options.h"
#include "agent/query.h"
#include "agent/settings.h"
#include "agent/status_report.h"
#include "platform/hooks.h"
#include "web/connection.h"

namespace {

// Descriptors 0 to 2 that the agent was started without are opened on /dev/null, before any
// file: KORVANE.LOG taking descriptor 1 would get every console line a second time.
void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            (void)open("/dev/null", O_RDWR);  // the lowest free descriptor: fd itself
    }
}

// One agent per folder: a second one would send every new address again. The lock is an
// advisory one on the folder itself, the kernel's, so it lasts as long as the process and
// nothing of it is left behind however the process ends. False when another holds it.
bool lock_folder() {
    const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return true;  // nothing to lock; the files' own errors say the rest
    if (flock(folder, LOCK_EX | LOCK_NB) == 0)
        return true;  // the descriptor stays open, and the lock held, to the end
    const bool taken = errno == EWOULDBLOCK;
    close(folder);
    return !taken;
}

int agent_main() {
    open_standard_descriptors();
    // Signals are taken from the start, so start-up ends within a second of one too: even a
    // console that takes nothing holds each line for a moment, and a signal meanwhile must end
    // the agent through signal_handler, not by its default action. SIGQUIT stands in for
    // Ctrl+Break; SIGHUP, a closed terminal, ends the agent alike.
    platform::signal(SIGABRT, signal_handler);
    platform::signal(SIGQUIT, signal_handler);
    platform::signal(SIGINT, signal_handler);
    platform::signal(SIGTERM, signal_handler);
    platform::signal(SIGHUP, signal_handler);
    platform::signal(SIGUSR1, check_now_handler);  // check now: systemctl reload
    // A console pipe whose reader has gone gives an error from the banner on, never SIGPIPE; a
    // log at the file size limit gives EFBIG, said as a full disk is, never SIGXFSZ. SIGUSR2
    // and SIGALRM mean nothing to the agent and must not end it.
    for (const int ignored : {SIGPIPE, SIGXFSZ, SIGUSR2, SIGALRM}) platform::ignore_signal(ignored);
    if (!log_open())
        return 8;
    if (!lock_folder()) {
        log_message(0, "*** ERROR - Another agent is running in this folder.");
        log_close();
        return 8;
    }
    log_message(0, "Sandovar 12 Dynamic DNS Agent, version 1.2");

    if (platform::sock_init() != 0) {
        log_message(0, "*** ERROR - INET.SYS driver not running.");
        log_close();
        return 8;
    }
    forbid_core_files();
    if (read_ini() == 0) {
        log_close();
        return 8;
    }
    notify_start();
    // Under the service manager a unit that ends after one pass would surprise.
    if (std::getenv("NOTIFY_SOCKET") != nullptr)
        warn_if_one_pass();
    agent.monitor_tid = platform::start_thread(monitor_thread, nullptr, monitor_stack_size);
    if (agent.monitor_tid == -1) {
        // Without the watchdog a stalled server would hang the agent for good.
        log_message(0, "*** ERROR - Monitor Thread could not be started.");
        log_close();
        return 8;
    }

    notify_ready();
    const int status = run_cycle();

    // The Monitor Thread leaves only through its run_flag test; wake it from its sleep so
    // the wait below is not a second long.
    platform::wake_sleepers();
    const int32_t wait_error = platform::DosWaitThread(agent.monitor_tid);
    if (wait_error != 0)
        log_format(0, "*** ERROR %d in main() waiting for Monitor Thread to terminate.",
                   wait_error);
    notify_stopping(status, cycle_stop_reason());
    log_message(0, "Normal Program Termination");
    log_close();
    return status;
}

}  // namespace

// KORVANE.INI is the only configuration; the arguments choose only what to do with it.
int main(int argc, char** argv) {
    const options chosen = parse_options(argc, argv);
    switch (chosen.what) {
        case command::help:
            write_help();
            return 0;
        case command::version:
            write_version();
            return 0;
        case command::usage_error:
            write_usage_error(chosen.refused);
            return 2;
        case command::check:
            return check_ini(chosen.check_file);
        case command::status:
            return report_status(chosen.status_folder);
        case command::query:
            open_standard_descriptors();
            return run_query();
        case command::run:
            break;
    }
    force_update = chosen.force;
    return agent_main();
}
