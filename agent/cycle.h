#pragma once
// The check-and-update cycle of the main thread, and the handling of the signals.

#include <cstdint>

// The built-in servers: the echo servers, one to four names separated by blanks (the build
// checks each holds "checkip"; choose_echo_servers reads them), and the update server.
extern const char* const echo_host;
extern const char* const update_host;

// The cycle reaches transact through this pointer, so its tests can script the servers.
struct cycle_hooks {
    int32_t (*transact)(const char* host, const char* path);
};
extern cycle_hooks cycle_calls;

// Set before the cycle (--force): passes send the update even when the address is unchanged,
// until the update server has answered 200 or 304.
extern bool force_update;

// Runs passes until one stops the agent; returns the exit status the stop calls for.
[[nodiscard]] int run_cycle();

// After run_cycle: why the update server's answer stopped the agent, in words for the service
// manager's status line ("update refused (401): correct ..."), or null when none did.
const char* cycle_stop_reason();

// SIGUSR1, "reload and check now": the next pass first reads KORVANE.INI again when it changed
// (reread_ini); and it ends the pause under way, after PERIOD, after no answer or while no
// address was found, so the next pass begins at once; a signal during a pass ends the pause after
// it. The waits of results 414 and 480 run their course, but read the settings at once, and
// end when they name another account (the wait was for the old one). Runs as a plain call on
// either thread.
void check_now_handler(int sig);

// Clears run_flag, writes "CTRL/C typed." and "Program Shutdown", closes the log and ends the
// process with status 8. Runs as a plain call on whichever thread took the signal.
[[noreturn]] void signal_handler(int sig);
