// Start-up and shutdown of the agent: the one file outside the library.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "agent/base/log.h"
#include "agent/base/notify.h"
#include "agent/base/state.h"
#include "agent/cycle.h"
#include "agent/folder_lock.h"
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
// One poll with no events looks at all three: a closed one comes back POLLNVAL.
void open_standard_descriptors() {
    std::array<pollfd, 3> standard{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}};
    if (poll(standard.data(), standard.size(), 0) < 0) {
        for (int fd = 0; fd <= 2; ++fd) {
            if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
                (void)open("/dev/null", O_RDWR);  // the lowest free descriptor: fd itself
        }
        return;
    }
    for (const pollfd& each : standard) {
        if ((each.revents & POLLNVAL) != 0)
            (void)open("/dev/null", O_RDWR);  // the lowest free descriptor: each.fd itself
    }
}

// The signals the agent takes. SIGQUIT stands in for Ctrl+Break; SIGHUP, a closed terminal,
// ends the agent alike; SIGUSR1 asks for a check now (systemctl reload).
constexpr platform::taken_signal taken_signals[] = {
    {SIGABRT, signal_handler}, {SIGQUIT, signal_handler}, {SIGINT, signal_handler},
    {SIGTERM, signal_handler}, {SIGHUP, signal_handler},  {SIGUSR1, check_now_handler},
};

// Blocked before any constructor runs, from the executable's first initialiser on: a signal
// in the first milliseconds waits for the agent to take it and never ends the process by its
// default action. Only the dynamic loader's own work comes before this (a static build has
// none).
bool taken_signals_blocked = false;  // constant-initialised: set before any constructor
void block_taken_signals(int, char**, char**) {
    platform::block_signals(taken_signals);
    taken_signals_blocked = true;
}
using start_function = void (*)(int, char**, char**);
[[gnu::used, gnu::section(".preinit_array")]] constexpr start_function block_at_start =
    block_taken_signals;
// musl's start code runs no .preinit_array: there the first constructor blocks them (101 is
// the earliest priority a program may take), and with glibc it finds them blocked already.
[[gnu::constructor(101)]] void block_taken_signals_if_not_yet() {
    if (!taken_signals_blocked)
        block_taken_signals(0, nullptr, nullptr);
}

int agent_main() {
    open_standard_descriptors();
    // Taken from the start, so start-up ends within a second of a signal too: even a console
    // that takes nothing holds each line for a moment, and a signal meanwhile must end the
    // agent through signal_handler.
    platform::take_signals(taken_signals);
    // A console pipe whose reader has gone gives an error from the banner on, never SIGPIPE; a
    // log at the file size limit gives EFBIG, said as a full disk is, never SIGXFSZ. SIGUSR2
    // and SIGALRM mean nothing to the agent and must not end it.
    for (const int ignored : {SIGPIPE, SIGXFSZ, SIGUSR2, SIGALRM}) platform::ignore_signal(ignored);
    if (!log_open())
        return 8;
    if (!lock_folder()) {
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
    // Only the agent and --query wait, and take signals in their waits. The rest write their
    // text and end: a signal there (one whose output nobody reads) ends them by its default
    // action, as it ends any command.
    if (chosen.what != command::run && chosen.what != command::query)
        platform::unblock_signals(taken_signals);
    switch (chosen.what) {
        case command::help:
            return write_help() ? 0 : 1;
        case command::version:
            return write_version() ? 0 : 1;
        case command::usage_error:
            write_usage_error(chosen.refused);
            return 2;
        case command::check:
            return check_ini(chosen.check_file);
        case command::status:
            return report_status(chosen.status_folder);
        case command::query:
            open_standard_descriptors();
            platform::take_signals(taken_signals);
            return run_query();
        case command::run:
            break;
    }
    force_update = chosen.force;
    return agent_main();
}
