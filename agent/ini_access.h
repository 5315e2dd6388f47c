#pragma once
// KORVANE.INI holds the account key in the clear: it must be private to its owner.

#include <sys/stat.h>

// Writes a level-0 warning when the settings file open on fd, named path, can be read or
// written by users other than its owner; the agent goes on. The descriptor the settings are
// read from is the one examined, so the warning is about the file read, whatever the name
// points to meanwhile. A descriptor that cannot be examined gets no line. known, when given,
// is fd's status, taken by the caller once the file was open, so it is not taken again.
void warn_if_ini_exposed(int fd, const char* path, const struct stat* known = nullptr);

// Turns core files off for this process, before the key is loaded from the file: a core file
// must never hold it. A level-0 warning when that fails; the caller goes on.
void forbid_core_files();
