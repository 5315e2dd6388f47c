#pragma once
// Tells the service manager, when one runs the agent (NOTIFY_SOCKET is set), that start-up is
// over, what the agent is doing, that it is stopping, and, from the Monitor Thread, that the
// main thread is still making progress. Without NOTIFY_SOCKET every call does nothing.

#include <cstdint>

// Opens the socket NOTIFY_SOCKET names; a value that cannot be used gets a warning line and
// the agent goes on untold. Called once, before the Monitor Thread starts.
void notify_start();

// READY=1, with a status line: settings loaded and the Monitor Thread running.
void notify_ready();

// The main thread enters a pause of ms milliseconds: a status line with the address and the
// last update's result, or with `reason` when one is given ("Pausing 5 minutes: reason"), and
// from now until notify_pause_over the keep-alive is sent.
void notify_pausing(int64_t ms, const char* reason = nullptr);
void notify_pause_over();

// Remembers the result of the last update request, for the status line.
void notify_update_result(int32_t result);

// STOPPING=1, with the exit status in the status line, and why, when `why` is given.
void notify_stopping(int status, const char* why = nullptr);

// From the Monitor Thread's tick: WATCHDOG=1, but only while the main thread is known to make
// progress: in a pause, or in a socket call that the 30-second watch will end. Anywhere else
// for too long (a hung lookup, a loop) and the service manager restarts the agent.
void notify_keep_alive();
