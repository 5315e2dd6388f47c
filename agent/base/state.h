#pragma once
// The agent state: one record for the process.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>

// Every field that both threads write or act on, here and beside the code that uses it:
//   agent_state      run_flag, watchdog_seconds, socket_handle, verbose (atomic); log_stream
//                    (under the log's lock once both threads run)
//   log.cpp          log_lock, the agent's only lock; shutting_down (atomic)
//   log_file.cpp     file_failing, lines_lost (under log_lock; atomic for a shutdown that goes
//                    on without it)
//   console.cpp      console_stalled (the same), hurried (atomic)
//   journal.cpp      journal (set once, under pthread_once)
//   notify.cpp       target (opened before the Monitor Thread starts, then only read),
//                    main_pausing (atomic)
// The rest is written before the Monitor Thread starts, or by the main thread alone.
// platform/ keeps its own, and hooks.h says from which threads each call may come.
// The echo servers a pass asks, in order: the built-in list, or KORVANE.INI's CHECKIP.
constexpr int32_t most_echo_servers = 4;
struct echo_server_list {
    std::array<std::array<char, 256>, most_echo_servers> names{};
    int32_t count = 0;
    bool from_settings = false;  // CHECKIP replaced the built-in list
};

struct agent_state {
    std::atomic<int32_t> run_flag{1};
    std::atomic<int32_t> watchdog_seconds{0};
    std::atomic<int32_t> socket_handle{-1};
    // Main thread only.
    std::array<unsigned char, 4096> recv_buffer{};  // unsigned: bytes 128..255 stay positive
    int32_t recv_fill = 0;
    int32_t recv_pos = 0;
    int64_t exchange_deadline_ms = 0;  // monotonic end of the exchange under way; 0 for none
    int32_t reply_status = -1;  // of the last exchange: its status code, 0 for a status line
                                // of another form, -1 when none came
    std::array<char, 32> current_ip{};  // what this pass's echo page gave; empty for none
    // The address ACCEPTED.TXT says the service accepted for these QELNAME and EMAIL, not the
    // last one seen (LASTIP.TXT); empty when none is known. An update goes out while
    // current_ip differs from it.
    std::array<char, 32> last_ip{};
    // ACCEPTED.TXT is known to exist. Until it does, LASTIP.TXT is left alone: a folder with
    // LASTIP.TXT and no record reads at the next start as an earlier version's, whose address
    // was accepted, and an address this agent saw but never had accepted must not read so.
    bool record_on_disk = false;
    int32_t address_source = -1;  // the echo server that gave current_ip; -1 for none
    int32_t first_echo = 0;       // the server a pass asks first: the one that gave the last
    int32_t disagreements = 0;    // passes in a row whose two servers showed two addresses
    // extract_ip logs each address it finds and records it in LASTIP.TXT; korvane --query,
    // which writes no file and says what each server showed itself, turns this off.
    bool record_addresses = true;
    // Settings: written by read_ini before the Monitor Thread exists, and by reread_ini on the
    // main thread; the other thread reads none of them but verbose.
    int32_t period_hours = 6;  // hours of ms_per_hour
    std::array<char, 256> email{};
    std::array<char, 256> account_key{};
    std::array<char, 256> host_name{};
    // Atomic: the Monitor Thread's lines read it, and a reload of the settings writes it.
    std::atomic<int32_t> verbose{0};
    echo_server_list echo_servers{};
    std::FILE* log_stream = nullptr;  // guarded by the log's lock once both threads run
    int32_t monitor_tid = -1;
};
static_assert(std::atomic<int32_t>::is_always_lock_free);

constexpr int64_t ms_per_hour = 3'600'000;

extern agent_state agent;

// Sets every field but log_stream to its starting value, in the order the loader has always
// used: watchdog, socket, receive buffer, run flag, thread, addresses, settings.
void reset_agent_state();
