#pragma once
// Lines over the connection: sending with trace and dump, reading bytes and lines through the
// 4096-byte receive buffer. Every failure closes the socket and sets socket_handle to -1.

#include <cstddef>
#include <cstdint>
#include <span>

// Sends text whole; shows it (web/shown_text.h) as "CREQ> " (request_line non-zero) or
// "CHDR> ". Returns 1, or 0 after logging a failed send.
[[nodiscard]] int soputs(const char* text, int request_line);

// Room for a whole request: the request and Host lines (256 bytes each at most) and the fixed
// header lines.
inline constexpr size_t gathered_request_size = 1024;

// Sends lines, the request line first, as one text: one send where the socket takes it whole,
// the same bytes as soputs line by line. Then shows each as soputs does ("CREQ> " for the
// first, "CHDR> " for the rest). Lines larger together than gathered_request_size go out
// through soputs one by one. Returns 1, or 0 after logging a failed send (with the bytes of the
// request still unsent), when none is shown.
[[nodiscard]] int soputs_gathered(std::span<const char* const> lines);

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
