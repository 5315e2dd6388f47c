// Start-up and shutdown of the agent: the one file outside the library.

#include <csignal>

#include "agent/base/log.h"
#include "agent/base/notify.h"
#include "agent/base/state.h"
#include "agent/cycle.h"
#include "agent/ini_access.h"
#include "agent/settings.h"
#include "platform/hooks.h"
#include "web/connection.h"

namespace {

// 32678, not 32768: the stack the agent has always asked for (a minimum on this platform).
constexpr uint32_t monitor_stack_size = 32678;

int agent_main() {
    // A console pipe whose reader has gone gives an error from the banner on, never SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    if (!log_open())
        return 8;
    // Before the banner: a console that takes nothing holds each line for a moment, and a
    // signal meanwhile must end the agent through signal_handler, not by its default action.
    // SIGQUIT stands in for Ctrl+Break; SIGHUP, a closed terminal, ends the agent alike.
    platform::signal(SIGABRT, signal_handler);
    platform::signal(SIGQUIT, signal_handler);
    platform::signal(SIGINT, signal_handler);
    platform::signal(SIGTERM, signal_handler);
    platform::signal(SIGHUP, signal_handler);
    log_message(0, "Sandovar 12 Dynamic DNS Agent, version 1.2");

    if (platform::sock_init() != 0) {
        log_message(0, "*** ERROR - INET.SYS driver not running.");
        log_close();
        return 8;
    }
    // Before the key is loaded: a core file of this process must never hold it.
    if (const int32_t error = platform::forbid_core_dumps(); error != 0)
        log_format(0, "** WARNING - Core files could not be turned off (error %d).", error);
    warn_if_ini_exposed();
    if (read_ini() == 0) {
        log_close();
        return 8;
    }
    notify_start();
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
    notify_stopping(status);
    log_message(0, "Normal Program Termination");
    log_close();
    return status;
}

}  // namespace

// Command-line arguments are ignored: KORVANE.INI is the only configuration.
int main() {
    return agent_main();
}
