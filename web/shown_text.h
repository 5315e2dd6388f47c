#pragma once
// How exchanged text is shown in traces, body lines and dumps: the account key never in the
// clear, and no control byte of a server's reaching the console or the log raw.

#include <array>
#include <cstddef>
#include <cstdlib>
#include <memory>

// Trace lines show at most this many characters of a line.
constexpr size_t trace_width = 70;
using trace_buffer = std::array<char, 256>;

// Where the key is looked for. The request is built here, so it carries the key only after
// "qelkey="; a server may repeat it anywhere, decoded or not.
enum class key_places { after_field, anywhere };

// A copy of some bytes with eight asterisks in place of every copy of the account key, in
// plain or percent-encoded form, and a zero byte after them. The copy lives in the object, or
// in a heap block when it is longer than 4095 bytes; beyond 2 MiB, or when no block can be
// had, it is cut, never with key bytes showing.
class masked_copy {
public:
    masked_copy(const void* bytes, size_t length, key_places where);
    masked_copy(const masked_copy&) = delete;
    masked_copy& operator=(const masked_copy&) = delete;

    char* data() { return data_; }
    size_t size() const { return size_; }

private:
    std::array<char, 4096> fixed_;  // not cleared: the copy ends in its own zero byte
    std::unique_ptr<char[], decltype(&std::free)> block_{nullptr, &std::free};
    char* data_ = fixed_.data();
    size_t size_ = 0;
};

// The trace copy of a line: at most its first 255 bytes, trailing control bytes removed, cut
// to trace_width characters, and every control byte left inside (0 to 31, 127) shown as '.'.
void trace_copy(const char* line, trace_buffer& trace);

// Shows as '.' every control byte of text except the line end (carriage returns and line feeds)
// at its end, which the log writes as it came.
void dot_controls(char* text);
