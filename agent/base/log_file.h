#pragma once
// KORVANE.LOG's writes: a line, or a block of whole dump rows, reaches the file whole or not at
// all, and the console is told when the file begins to refuse writes and when it takes them
// again. Called by the log alone, under its lock.

#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstdint>

// The time stamp of a line written now, in the caller's storage, so the two threads' stamps
// never mix.
std::array<char, 32> current_stamp();

// Writes the pieces (at most 4) to fd in one write. Returns 0, or the errno of a write that
// could not take them all; a short write, as on a full file system, is taken back off a
// regular file, so the file never holds part of a line to which a later one would be joined.
int write_whole(int fd, const iovec* pieces, size_t count);

// Writes the pieces of one line, or of whole rows of a dump (lines says how many), to the log
// file; nothing when the log is closed. While the file refuses writes, each write first tries
// the line that says it takes them again, and its lines count as lost when that fails too.
// Returns the errno of a failure that is new, for say_log_file_failure; else 0.
int write_log_file(const iovec* pieces, size_t count, int32_t lines = 1);

// Says on the console, once, that the log file has begun to refuse writes (error is what
// write_log_file returned; 0 says nothing). The file cannot carry it; the line that says it is
// written again follows in both places.
void say_log_file_failure(int error);

// Forgets a failure, for a log that is opened afresh.
void forget_log_file_failure();
