#pragma once
// Opening the agent's own files (KORVANE.INI, KORVANE.LOG, LASTIP.TXT) without ever blocking,
// and writing to a descriptor whole.

#include <sys/stat.h>

#include <cstddef>

// What open_own_file found.
struct own_file {
    int fd = -1;              // the open descriptor; -1 when refused or failed
    int error = 0;            // errno of the failed open; 0 when refused as not_a_file
    bool not_a_file = false;  // a FIFO or a socket stands in the file's place: refused
    struct stat info {};      // the open file's status, taken once it was open
};

// Opens name (a symlink is followed) with flags and O_NONBLOCK, O_CLOEXEC and O_NOCTTY; a
// created file gets create_mode (0644 or less) less the umask, never writable by group or
// others; an existing file keeps its mode. A FIFO or a socket is
// refused, since opening or reading it waits for a peer without limit; a character device such as
// /dev/null is kept, as users point a file at one on purpose. Logs nothing: the caller says what it
// means.
[[nodiscard]] own_file open_own_file(const char* name, int flags, unsigned create_mode = 0644);

// Writes all length bytes of text to fd, again after EINTR. Returns 0, or the errno of the
// write that failed (ENOSPC for one that took nothing). Logs nothing.
[[nodiscard]] int write_all(int fd, const char* text, size_t length);
