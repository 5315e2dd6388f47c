#pragma once
// Lines over the connection: sending with trace and dump, reading bytes and lines through the
// 4096-byte receive buffer. Every failure closes the socket and sets socket_handle to -1.

#include <cstdint>

// Sends text whole; shows it (web/shown_text.h) as "CREQ> " (request_line non-zero) or
// "CHDR> ". Returns 1, or 0 after logging a failed send.
[[nodiscard]] int soputs(const char* text, int request_line);

// The next received byte, 0..255, or -1 at the end of data or with no connection.
[[nodiscard]] int sogetc();

// Reads one line, line end included, into buffer (size >= 2). Returns the bytes stored, or -1
// when no connection is open or the data ends before the line's first byte.
[[nodiscard]] int sogets(char* buffer, int size);

// Reads exactly n bytes into block, copied out of the receive buffer a run at a time; the
// receives, and what they log, are those of n calls of sogetc. Returns 1, or 0 when the data
// ended first (the connection is then closed).
[[nodiscard]] int sogetn(unsigned char* block, int32_t n);

// Whether the data of the connection ended with the peer's close, rather than being cut short
// by a reset, a failed or cancelled receive or the exchange's limit. Meaningful once a read
// has met the end of data.
[[nodiscard]] bool data_closed_cleanly();

// Closes the connection, when one is open, and sets socket_handle to -1. A read that has met
// the end of data has already done both, so nothing is closed twice.
void close_connection();
