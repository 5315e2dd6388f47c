#include "agent/base/log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>  // std::lock_guard

#include "agent/base/format.h"
#include "agent/base/journal.h"
#include "agent/base/own_file.h"
#include "agent/base/state.h"
#include "agent/base/text.h"
#include "platform/hooks.h"
#include "platform/plain_mutex.h"

namespace {

// The agent's only lock. The Monitor Thread and the signal handling write lines while the main
// thread writes or closes the log, so the null test of log_stream, each write and the close
// happen under it: nothing is ever written to a closed stream. The shutdown's wait for it is
// timed, so it can give up on a holder that is stuck.
platform::plain_mutex log_lock;

// Set by the shutdown before it takes the lock: a dump under way stops at its next row, so
// the last lines are not held up by thousands of rows.
std::atomic<bool> shutting_down{false};

constexpr int console_fd = 1;
constexpr size_t console_width = 53;

// How long a line waits for a console that takes nothing (a pipe nobody reads, a terminal
// stopped with Ctrl+S) before it is dropped from the console; the log file still has it.
// After one such wait the console gets no time at all until it takes a line again, so a
// stalled console slows the agent once, not at every line.
constexpr int console_wait_ms = 200;
// The shutdown waits this long for the lock, and each of its lines this long for the console,
// so a signal ends the agent well within a second whatever the other thread is doing.
constexpr int shutdown_lock_wait_ms = 400;
constexpr int shutdown_console_wait_ms = 50;

// Under log_lock; atomic only for a shutdown that goes on without it.
std::atomic<bool> console_stalled{false};
std::atomic<bool> file_failing{false};  // the last write to the log file failed
std::atomic<int32_t> lines_lost{0};     // lines the file has not taken since then

// 73 hyphens: the rule above and below a dump.
constexpr const char* dump_rule =
    "-------------------------------------------------------------------------\n";

}  // namespace

void trim_trailing_ctl(char* text) {
    if (text == nullptr)
        return;
    size_t length = std::strlen(text);
    // Unsigned: bytes 127..255 are kept like any printable character.
    while (length > 0 && static_cast<unsigned char>(text[length - 1]) < 32) text[--length] = '\0';
}

namespace {

// Writes to the console, waiting at most a moment for it to take the bytes; what it does not
// take then is dropped. A console that has gone (EPIPE, a hung-up terminal) drops them too.
void write_console(const char* data, size_t length) {
    int wait_ms = shutting_down.load() ? shutdown_console_wait_ms : console_wait_ms;
    if (console_stalled.load(std::memory_order_relaxed))
        wait_ms = 0;
    while (length > 0) {
        pollfd out{console_fd, POLLOUT, 0};
        const int ready = poll(&out, 1, wait_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            console_stalled.store(true, std::memory_order_relaxed);
        if (ready <= 0 || (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return;
        const ssize_t written = write(console_fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        console_stalled.store(false, std::memory_order_relaxed);
        data += written;
        length -= size_t(written);
    }
}

// The console line "stamp text": the text cut to 53 characters after its trailing control
// characters are removed (the trimming first, so control characters within the 53 stay).
void write_console_line(const char* stamp, const char* text) {
    if (console_is_journal()) {
        std::array<char, 512> entry{};
        write_console(entry.data(), journal_line(entry, text));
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

std::array<char, 32> current_stamp() {
    // In this call's storage, so the two threads' stamps never mix.
    std::array<char, 32> stamp{};
    platform::format_asctime(platform::now(), stamp);
    trim_trailing_ctl(stamp.data());
    return stamp;
}

constexpr size_t max_pieces = 4;

// Writes the pieces (at most max_pieces) in one write. Returns 0, or the errno of a write that
// could not take them all; a short write, as on a full file system, is taken back off a
// regular file, so the file never holds part of a line to which a later one would be joined.
int write_whole(int fd, const iovec* pieces, size_t count) {
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += pieces[i].iov_len;
    const ssize_t first = writev(fd, pieces, int(count));
    if (first == ssize_t(total))
        return 0;
    if (first < 0)
        return errno;
    // What is left after the short write; its write says why, or completes the line.
    std::array<iovec, max_pieces> rest{};
    size_t rest_count = 0;
    size_t skip = size_t(first);
    for (size_t i = 0; i < count && rest_count < rest.size(); ++i) {
        if (skip >= pieces[i].iov_len) {
            skip -= pieces[i].iov_len;
            continue;
        }
        rest[rest_count++] =
            iovec{static_cast<char*>(pieces[i].iov_base) + skip, pieces[i].iov_len - skip};
        skip = 0;
    }
    const ssize_t second = writev(fd, rest.data(), int(rest_count));
    if (second >= 0 && size_t(first) + size_t(second) == total)
        return 0;
    const int error = second < 0 ? errno : ENOSPC;  // a second short write: the device is full
    struct stat info {};
    const off_t end = lseek(fd, 0, SEEK_CUR);  // after an appending write: the end of ours
    const off_t ours = off_t(first) + (second > 0 ? off_t(second) : 0);
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && end >= ours &&
        ftruncate(fd, end - ours) == 0)
        (void)lseek(fd, end - ours, SEEK_SET);  // for a descriptor that does not append
    return error;
}

// Writes the pieces of one line, or of whole rows of a dump (lines says how many), to the log
// file; nothing when the log is closed. While the file refuses writes, each write first tries
// the line that says it takes them again, and its lines count as lost when that fails too.
// Returns the errno of a failure that is new, for write_failure_line; else 0.
int write_file(const iovec* pieces, size_t count, int32_t lines = 1) {
    if (agent.log_stream == nullptr)
        return 0;
    const int fd = fileno(agent.log_stream);
    if (file_failing.load()) {
        const std::array<char, 32> stamp = current_stamp();
        std::array<char, 80> text{};
        format_text(text.data(), text.size(), "KORVANE.LOG is written again; lines lost: %d.",
                    lines_lost.load());
        const std::array<iovec, 4> again = {
            iovec{const_cast<char*>(stamp.data()), std::strlen(stamp.data())},
            iovec{const_cast<char*>(" "), 1}, iovec{text.data(), std::strlen(text.data())},
            iovec{const_cast<char*>("\n"), 1}};
        if (write_whole(fd, again.data(), again.size()) != 0) {
            lines_lost.fetch_add(lines);
            return 0;
        }
        file_failing.store(false);
        write_console_line(stamp.data(), text.data());
    }
    const int error = write_whole(fd, pieces, count);
    if (error == 0)
        return 0;
    file_failing.store(true);
    lines_lost.store(lines);
    return error;
}

int write_file(const char* text) {
    const iovec piece{const_cast<char*>(text), std::strlen(text)};
    return write_file(&piece, 1);
}

// Says on the console, once, that the log file has begun to refuse writes. The file cannot
// carry it; the line that says it is written again follows in both places.
void write_failure_line(int error) {
    if (error == 0)
        return;
    std::array<char, 64> text{};
    format_text(text.data(), text.size(), "*** ERROR %d writing KORVANE.LOG.", error);
    write_console_line(current_stamp().data(), text.data());
}

// Writes one line to the file and the console; the caller holds log_lock.
void write_line_locked(int32_t level, const char* text) {
    if (level > agent.verbose)
        return;
    if (text == nullptr)
        text = "";
    std::array<char, 32> stamp = current_stamp();
    // The file takes the text whole, however long, as one write.
    const std::array<iovec, 4> pieces = {
        iovec{stamp.data(), std::strlen(stamp.data())}, iovec{const_cast<char*>(" "), 1},
        iovec{const_cast<char*>(text), std::strlen(text)}, iovec{const_cast<char*>("\n"), 1}};
    const int error = write_file(pieces.data(), pieces.size());
    write_console_line(stamp.data(), text);
    write_failure_line(error);
}

}  // namespace

void log_message(int32_t level, const char* text) {
    const std::lock_guard<platform::plain_mutex> hold(log_lock);
    write_line_locked(level, text);
}

void log_last_lines_and_exit(std::initializer_list<const char*> lines, int status) {
    shutting_down.store(true);
    // The lock is never released: the other thread, should it try to log, waits here until
    // the process is gone, so its lines cannot fall between these or follow them. The wait
    // for it is bounded, though: a holder stuck in a write must not keep the agent alive.
    // Without the lock each line is still one write of its own, so none is torn.
    const bool held = log_lock.try_lock_for_ms(shutdown_lock_wait_ms);
    for (const char* line : lines) write_line_locked(0, line);
    if (held && agent.log_stream != nullptr) {
        std::fclose(agent.log_stream);
        agent.log_stream = nullptr;
    }
    // Not exit(): the other thread is still running, and static destructors must not run
    // under it.
    std::_Exit(status);
}

void log_format(int32_t level, const char* format, ...) {
    if (level > agent.verbose)
        return;
    std::array<char, 256> line{};
    va_list args;
    va_start(args, format);
    vformat_text(line.data(), line.size(), format, args);  // a longer line is cut
    va_end(args);
    log_message(level, line.data());
}

void hex_dump(const void* bytes, int32_t count) {
    if (agent.verbose < dump_verbosity)
        return;
    const auto* data = static_cast<const unsigned char*>(bytes);
    if (data == nullptr)
        count = 0;

    // One hold for the whole dump, so a line of the Monitor Thread cannot split it.
    const std::lock_guard<platform::plain_mutex> hold(log_lock);
    if (agent.log_stream == nullptr)
        return;
    // Whole rows gathered into blocks, one write each: a dump of a large reply is thousands
    // of rows. A block that the file does not take whole is lost whole.
    std::array<char, 4096> block{};
    size_t used = 0;
    int32_t rows = 0;
    int error = 0;  // the first new failure, said once the dump is done
    const auto flush = [&] {
        const iovec piece{block.data(), used};
        const int failed = used > 0 ? write_file(&piece, 1, rows) : 0;
        if (error == 0)
            error = failed;
        used = 0;
        rows = 0;
    };
    // Adds one row (or rule) to the block; it never holds part of one.
    const auto add_row = [&](const char* row, size_t length) {
        if (used + length > block.size())
            flush();
        std::memcpy(block.data() + used, row, length);
        used += length;
        ++rows;
    };
    add_row(dump_rule, std::strlen(dump_rule));
    // 64-bit row starts: r + 16 must not wrap for a count near INT32_MAX.
    for (int64_t r = 0; r < count && !shutting_down.load(std::memory_order_relaxed); r += 16) {
        // Offset (6 to 8 digits and two blanks), 16 hex columns of 3, a blank, 16 characters
        // and "  |\n": 79 bytes at most, so every index below stays inside the row. Cells are
        // written by hand: a formatted print per byte made long dumps slow.
        std::array<char, 96> row{};
        static_assert(10 + 16 * 3 + 1 + 16 + 4 <= 96);
        static constexpr char hex[] = "0123456789ABCDEF";
        const int offset =
            format_text(row.data(), row.size(), "%06llX  ", static_cast<unsigned long long>(r));
        size_t row_used = offset > 0 && offset < 11 ? size_t(offset) : 0;
        for (int64_t i = r; i < r + 16; ++i) {
            if (i >= count) {
                row[row_used++] = ' ';
                row[row_used++] = ' ';
                row[row_used++] = ' ';
                continue;
            }
            row[row_used++] = hex[data[i] >> 4];
            row[row_used++] = hex[data[i] & 15];
            // A hyphen after the eighth byte joins the two halves, when a ninth follows.
            row[row_used++] = (i == r + 7 && i + 1 < count) ? '-' : ' ';
        }
        row[row_used++] = ' ';
        for (int64_t i = r; i < r + 16; ++i) {
            char shown = ' ';
            if (i < count)
                shown = (data[i] >= 32 && data[i] <= 127) ? char(data[i]) : '.';
            row[row_used++] = shown;
        }
        for (const char c : {' ', ' ', '|', '\n'}) row[row_used++] = c;
        add_row(row.data(), row_used);
    }
    add_row(dump_rule, std::strlen(dump_rule));
    add_row("\n", 1);
    flush();
    write_failure_line(error);
}

void log_file_only(const char* format, ...) {
    const std::lock_guard<platform::plain_mutex> hold(log_lock);
    if (agent.log_stream == nullptr)
        return;
    std::array<char, 512> text{};  // the settings' texts are at most 255 bytes
    va_list args;
    va_start(args, format);
    vformat_text(text.data(), text.size(), format, args);
    va_end(args);
    write_failure_line(write_file(text.data()));
}

void log_console_only(const char* text) {
    const std::lock_guard<platform::plain_mutex> hold(log_lock);
    if (console_is_journal()) {  // with its priority, as every other console line
        std::array<char, 512> entry{};
        write_console(entry.data(), journal_line(entry, text));
        return;
    }
    write_console(text, std::strlen(text));
}

void log_close() {
    const std::lock_guard<platform::plain_mutex> hold(log_lock);
    if (agent.log_stream == nullptr)
        return;
    std::fclose(agent.log_stream);
    agent.log_stream = nullptr;
    // A log opened later starts afresh.
    file_failing.store(false);
    lines_lost.store(0);
}
