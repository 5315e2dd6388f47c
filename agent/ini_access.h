#pragma once
// KORVANE.INI holds the account key in the clear: it must be private to its owner.

// Writes a level-0 warning when the settings file (KORVANE.INI in the current folder, or the
// file path names) can be read or written by users other than its owner; the agent goes on.
// A file that cannot be examined gets no line here: read_ini tells why it cannot be read.
void warn_if_ini_exposed(const char* path = "KORVANE.INI");
