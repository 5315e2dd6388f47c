#pragma once
// The agent state: one record for the process.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>

struct agent_state {
    // The three fields that both threads write or act on.
    std::atomic<int32_t> run_flag{1};
    std::atomic<int32_t> watchdog_seconds{0};
    std::atomic<int32_t> socket_handle{-1};
    // Main thread only.
    std::array<unsigned char, 4096> recv_buffer{};  // unsigned: bytes 128..255 stay positive
    int32_t recv_fill = 0;
    int32_t recv_pos = 0;
    int64_t exchange_deadline_ms = 0;  // monotonic end of the exchange under way; 0 for none
    std::array<char, 32> current_ip{};
    std::array<char, 32> last_ip{};
    // Settings: written by read_ini before the Monitor Thread exists, read only afterwards.
    int32_t period_hours = 6;
    std::array<char, 256> email{};
    std::array<char, 256> account_key{};
    std::array<char, 256> host_name{};
    int32_t verbose = 0;
    std::FILE* log_stream = nullptr;  // guarded by the log's lock once both threads run
    int32_t monitor_tid = -1;
};
static_assert(std::atomic<int32_t>::is_always_lock_free);

extern agent_state agent;

// Sets every field but log_stream to its starting value, in the order the loader has always
// used: watchdog, socket, receive buffer, run flag, thread, addresses, settings.
void reset_agent_state();
