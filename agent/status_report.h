#pragma once
// korvane --status: is the host name's address up to date, and since when, told from the files
// an agent keeps in its folder.

// Writes to standard output, from the files in folder alone: the address last accepted with
// its host name and when it was recorded (ACCEPTED.TXT), the last address seen (LASTIP.TXT),
// whether an agent holds the folder's lock now (read from /proc/locks, so the lock is never
// taken, not even for a moment that a starting agent could meet), the last error or warning
// line of KORVANE.LOG, and a verdict. Opens no connection, writes no file and reads no
// settings. Returns 0 when the last address seen is the one accepted, 1 otherwise.
[[nodiscard]] int report_status(const char* folder);
