#pragma once
// The activity log: time-stamped lines to KORVANE.LOG and the console, and hex dumps.
// Every write and the close hold one lock, so no write ever goes to a closed stream. The
// console's copy is written by console.*, the file's writes by log_file.*.

#include <cstdint>
#include <cstdio>
#include <initializer_list>

// log_message and hex_dump write what they are given. Bytes sent or received reach them only
// through show_exchanged (web/shown_text.h), the door that masks the account key, dots control
// bytes and bounds what a reply puts in the log; a line of exchanged text written here directly
// would show the key.

// Writes "stamp text" to the log file (at most 255 bytes of text, as every line's buffer
// holds, in one write) and to the console (first 53 characters after trailing control
// characters are removed), when level <= agent.verbose. Nothing is buffered. A console that
// takes nothing for a moment loses the line; the file keeps it. text is one of the agent's
// own lines: on the journal its first words give its priority (journal.h).
void log_message(int32_t level, const char* text);

// log_message for a text a server sent (a body text, through the door): on the journal it is
// info, whatever it begins with, so a server cannot forge the agent's errors.
void log_server_text(int32_t level, const char* text);

// Formats into a 256-byte line (a longer line is cut) and calls log_message.
[[gnu::format(printf, 2, 3)]] void log_format(int32_t level, const char* format, ...);

// The verbosity from which hex dumps are written.
constexpr int32_t dump_verbosity = 2;

// At verbosity 2 or more, writes a hex and character dump of count bytes to the log file only.
void hex_dump(const void* bytes, int32_t count);

// Formats straight into the log file, with no time stamp and no console copy (the settings
// dump). Nothing is written when the log is closed.
[[gnu::format(printf, 1, 2)]] void log_file_only(const char* format, ...);

// Opens KORVANE.LOG for appending into agent.log_stream. On failure writes the reason to the
// console alone, without a time stamp, and returns false.
bool log_open();

// From now on console lines are written whole and without the time stamp, as for the
// journal: for a report that a person reads at once (korvane --check).
void log_console_whole_lines();

// Writes text to the console alone, as it stands: no time stamp, no line end added, whatever
// the verbosity; on the journal, one entry.
void log_console_only(const char* text);

// Closes the log stream, if open, and sets agent.log_stream to null.
void log_close();

// Writes lines at level 0, closes the log and ends the process with status at once. The log's
// lock is held from the first line on, so no line of the other thread comes between them or
// after them; a dump under way stops. The lock is waited for less than half a second: a
// holder that is stuck does not keep the process alive.
[[noreturn]] void log_last_lines_and_exit(std::initializer_list<const char*> lines, int status);
