#pragma once
// The agent's main thread: start-up, the check-and-update cycle, shutdown, and the handling
// of the four signals.

#include <array>
#include <cstdint>
#include <span>

extern const char* const echo_host;
extern const char* const update_host;

// The cycle reaches transact through this table, so its tests can script the servers.
struct cycle_hooks {
    int32_t (*transact)(const char* host, const char* path);
};
extern cycle_hooks cycle_calls;

// Builds the update path for address ip from the account settings, percent-encoding the
// values. Returns its length, or -1 when it would exceed max_update_path characters (then
// path holds an empty text and nothing must be sent).
constexpr int32_t max_update_path = 240;  // "GET %s HTTP/1.0\r\n" must fit 255 characters
[[nodiscard]] int32_t build_update_path(std::span<char, 256> path, const char* ip);

// Runs passes until one stops the agent; returns the exit status the stop calls for.
[[nodiscard]] int run_cycle();

// The whole program: start-up, the cycle and shutdown. Returns the exit status.
[[nodiscard]] int agent_main();

// Clears run_flag, writes "CTRL/C typed." and "Program Shutdown", closes the log and ends the
// process with status 8. Runs as a plain call on whichever thread took the signal.
[[noreturn]] void signal_handler(int sig);
