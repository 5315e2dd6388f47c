#include "agent/base/console.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "agent/base/format.h"
#include "agent/base/journal.h"
#include "agent/base/text.h"

namespace {

constexpr int console_fd = 1;
constexpr size_t console_width = 53;

// How long a write waits for a console that takes nothing before its bytes are dropped.
constexpr int console_wait_ms = 200;
constexpr int hurried_wait_ms = 50;

// Written under the log's lock; atomic for a shutdown that goes on without it.
std::atomic<bool> console_stalled{false};
std::atomic<bool> hurried{false};
std::atomic<bool> whole_lines{false};  // console_whole_lines
std::atomic<bool> failed{false};       // console_failed

// Whether the console is a regular file, looked at once: poll finds a file always ready to be
// written, so there the poll before each write is left out. 0: not looked at yet, 1: a file,
// 2: anything else (a pipe, a terminal, a socket).
std::atomic<int> console_kind{0};

bool console_is_file() {
    int kind = console_kind.load(std::memory_order_relaxed);
    if (kind == 0) {
        struct stat info {};
        kind = fstat(console_fd, &info) == 0 && S_ISREG(info.st_mode) ? 1 : 2;
        console_kind.store(kind, std::memory_order_relaxed);
    }
    return kind == 1;
}

// Writes to the console, waiting at most a moment for it to take the bytes; what it does not
// take then is dropped. A console that has gone (EPIPE, a hung-up terminal) drops them too.
void write_console(const char* data, size_t length) {
    int wait_ms = hurried.load() ? hurried_wait_ms : console_wait_ms;
    if (console_stalled.load(std::memory_order_relaxed))
        wait_ms = 0;
    const bool file = console_is_file();
    while (length > 0) {
        pollfd out{console_fd, POLLOUT, POLLOUT};
        const int ready = file ? 1 : poll(&out, 1, wait_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            console_stalled.store(true, std::memory_order_relaxed);
        if (ready < 0 || (ready > 0 && (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0))
            failed.store(true, std::memory_order_relaxed);
        if (ready <= 0 || (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return;
        const ssize_t written = write(console_fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (errno != EAGAIN)
                failed.store(true, std::memory_order_relaxed);
            return;
        }
        console_stalled.store(false, std::memory_order_relaxed);
        data += written;
        length -= size_t(written);
    }
}

// The one place the console's form is chosen: a journal entry, the text as it stands (no
// stamp), or the cut line (the trimming first, so control characters within the 53 stay).
void write_text(const char* stamp, const char* text, char priority) {
    if (console_is_journal()) {
        std::array<char, 512> entry{};
        write_console(entry.data(), journal_line(entry, text, priority));
        return;
    }
    if (stamp == nullptr) {
        write_console(text, std::strlen(text));
        return;
    }
    if (whole_lines.load(std::memory_order_relaxed)) {
        write_console(text, std::strlen(text));
        write_console("\n", 1);
        return;
    }
    std::array<char, 256> copy{};
    copy_cut(copy, text);
    trim_trailing_ctl(copy.data());
    copy[console_width] = '\0';
    std::array<char, 96> line{};  // stamp, blank, 53 characters, line end
    const int length = format_text(line.data(), line.size(), "%s %s\n", stamp, copy.data());
    if (length > 0)
        write_console(line.data(), std::min(size_t(length), line.size() - 1));
}

}  // namespace

void console_line(const char* stamp, const char* text, char priority) {
    write_text(stamp, text, priority);
}

void console_text(const char* text) {
    write_text(nullptr, text, journal_priority(text));
}

void console_whole_lines() {
    whole_lines.store(true);
}

void console_hurry() {
    hurried.store(true);
}

bool console_failed() {
    return failed.load();
}
