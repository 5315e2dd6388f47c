#pragma once
// The agent's TCP connection and the watchdog that cancels a stalled socket call.

#include <cstdint>

constexpr int32_t watchdog_limit_seconds = 30;
constexpr int32_t exchange_limit_seconds = 120;

// Connects a stream socket to host (dotted or a name) on port, or the HTTP service's port
// when port is 0. Returns 1 with the socket in agent.socket_handle and the receive buffer
// empty; 0 after logging why, with no socket of the attempt left open.
[[nodiscard]] int connect_socket(const char* host, int32_t port);

// 32678, not 32768: the stack the Monitor Thread has always asked for (a minimum on this
// platform).
constexpr uint32_t monitor_stack_size = 32678;

// The Monitor Thread: ticks once a second while run_flag is set, counts watchdog_seconds down
// and cancels the socket call under way when its count reaches 0. The argument is ignored.
void monitor_thread(void* unused);

// One tick of the watchdog: the conditional decrement, its lines and the cancel.
void watchdog_tick();
