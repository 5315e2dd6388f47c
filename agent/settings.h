#pragma once
// The settings file KORVANE.INI and the address files, loaded once at start.

#include <cstdint>

// Resets every field but log_stream, loads KORVANE.INI, then LASTIP.TXT and ACCEPTED.TXT for
// last_ip (agent/accepted.h). Returns 1 when the host name, e-mail and key are present and an
// update request can be built from them; otherwise 0, after logging the reason at level 0.
// A settings file others may read or write gets a warning first (warn_if_ini_exposed).
[[nodiscard]] int read_ini();

// Receives the settings dump a line at a time (each with its line end).
using dump_writer = void (*)(const char* line);

// read_ini's work on the settings alone, read from path: the dump goes to dump, when it is
// not null, after the file is loaded and before the required texts are checked. The address
// files are neither read nor written (korvane --check creates no file). read_ini passes
// "KORVANE.INI" and a writer to the log file alone at VERBOSE 2 or more, then loads them.
[[nodiscard]] int read_ini_from(const char* path, dump_writer dump);

// On a reload (SIGUSR1), on the main thread: reads KORVANE.INI again when it is another file,
// or was written, since it was last read. Valid settings replace the running ones, "Settings
// read again from "KORVANE.INI"." is logged and, for a changed QELNAME or EMAIL, last_ip is
// taken from the record as at a start (so the next pass sends the update); another list of
// echo servers is asked from its top, with no disagreement counted; returns 1. Settings that would stop a start leave the running ones in place, with one
// warning naming the reason; returns -1. Returns 0, silent, when the file has not changed.
int reread_ini();
// read_ini for korvane --query: the same settings and last_ip, with no dump and no file
// written (no record made in a folder without ACCEPTED.TXT).
[[nodiscard]] int read_ini_read_only();

// Splits one settings line into an upper-cased key and a value, folding runs of blanks; a
// colon ends the key and a semicolon ends the line. Both buffers are cleared over their whole
// size first. Does nothing when a pointer is null or a size is below 1.
void parse_ini_line(const char* line, char* key, int32_t key_size, char* value, int32_t value_size);
