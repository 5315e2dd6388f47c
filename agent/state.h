#pragma once
// The agent state: one record for the process, and the loader of the settings file.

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

// Resets every field but log_stream, loads KORVANE.INI and LASTIP.TXT. Returns 1 when the
// host name, e-mail and key are present and an update request can be built from them;
// otherwise 0, after logging the reason at level 0.
[[nodiscard]] int read_ini();

// Splits one settings line into an upper-cased key and a value, folding runs of blanks; a
// colon ends the key and a semicolon ends the line. Both buffers are cleared over their whole
// size first. Does nothing when a pointer is null or a size is below 1.
void parse_ini_line(const char* line, char* key, int32_t key_size, char* value, int32_t value_size);
