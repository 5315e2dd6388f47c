#pragma once
// The settings file KORVANE.INI and the address files, loaded once at start.

#include <cstdint>

// Resets every field but log_stream, loads KORVANE.INI, then LASTIP.TXT and ACCEPTED.TXT for
// last_ip (agent/accepted.h). Returns 1 when the host name, e-mail and key are present and an
// update request can be built from them; otherwise 0, after logging the reason at level 0.
[[nodiscard]] int read_ini();

// Splits one settings line into an upper-cased key and a value, folding runs of blanks; a
// colon ends the key and a semicolon ends the line. Both buffers are cleared over their whole
// size first. Does nothing when a pointer is null or a size is below 1.
void parse_ini_line(const char* line, char* key, int32_t key_size, char* value, int32_t value_size);
