#include "agent/base/log.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>  // std::lock_guard

#include "agent/base/console.h"
#include "agent/base/format.h"
#include "agent/base/journal.h"
#include "agent/base/log_file.h"
#include "agent/base/own_file.h"
#include "agent/base/state.h"
#include "agent/base/text.h"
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

// The shutdown waits this long for the lock, so a signal ends the agent well within a second
// whatever the other thread is doing.
constexpr int shutdown_lock_wait_ms = 400;

// The most of a text one line takes, as its 256-byte buffer holds.
constexpr size_t longest_text = 255;

// 73 hyphens: the rule above and below a dump.
constexpr const char* dump_rule =
    "-------------------------------------------------------------------------\n";

// Writes one line to the file and the console; the caller holds log_lock.
void write_line_locked(int32_t level, const char* text, char priority) {
    if (level > agent.verbose)
        return;
    if (text == nullptr)
        text = "";
    std::array<char, 32> stamp = current_stamp();
    // Every line's text fits the 256-byte line buffer: at most 255 bytes of it, in one write.
    const std::array<iovec, 4> pieces = {
        iovec{stamp.data(), std::strlen(stamp.data())}, iovec{const_cast<char*>(" "), 1},
        iovec{const_cast<char*>(text), strnlen(text, longest_text)},
        iovec{const_cast<char*>("\n"), 1}};
    const int error = write_log_file(pieces.data(), pieces.size());
    console_line(stamp.data(), text, priority);
    say_log_file_failure(error);
}

// One row of a dump of count bytes, the one starting at offset start: the offset (6 to 8
// digits and two blanks), 16 hex columns of 3, a blank, 16 characters and "  |\n", 79 bytes
// at most, so every index below stays inside the row. Cells are written by hand: a formatted
// print per byte made long dumps slow. Returns the row's length.
size_t dump_row(std::array<char, 96>& row, const unsigned char* data, int64_t start,
                int64_t count) {
    static_assert(10 + 16 * 3 + 1 + 16 + 4 <= 96);
    const int offset =
        format_text(row.data(), row.size(), "%06llX  ", static_cast<unsigned long long>(start));
    size_t used = offset > 0 && offset < 11 ? size_t(offset) : 0;
    for (int64_t i = start; i < start + 16; ++i) {
        if (i >= count) {
            row[used++] = ' ';
            row[used++] = ' ';
            row[used++] = ' ';
            continue;
        }
        row[used++] = upper_hex_digits[data[i] >> 4];
        row[used++] = upper_hex_digits[data[i] & 15];
        // A hyphen after the eighth byte joins the two halves, when a ninth follows.
        row[used++] = (i == start + 7 && i + 1 < count) ? '-' : ' ';
    }
    row[used++] = ' ';
    for (int64_t i = start; i < start + 16; ++i) {
        char shown = ' ';
        if (i < count)
            shown = (data[i] >= 32 && data[i] <= 127) ? char(data[i]) : '.';
        row[used++] = shown;
    }
    for (const char c : {' ', ' ', '|', '\n'}) row[used++] = c;
    return used;
}

}  // namespace

bool log_open() {
    const std::lock_guard<platform::plain_mutex> hold(log_lock);
    // 0600: the log is the agent's alone, like the records beside it; what a server sends,
    // masked as it is, is still no other user's to read. An existing log keeps its mode.
    const own_file log = open_own_file("KORVANE.LOG", O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log.fd >= 0) {
        agent.log_stream = fdopen(log.fd, "a");
        if (agent.log_stream != nullptr)
            return true;
    }
    const int error = log.fd >= 0 ? errno : log.error;
    if (log.fd >= 0)
        close(log.fd);
    std::array<char, 96> line{};
    if (log.not_a_file)
        copy_cut(line, "*** ERROR - KORVANE.LOG is a pipe or socket.\n");
    else
        format_text(line.data(), line.size(), "*** ERROR %d opening KORVANE.LOG.\n", error);
    console_text(line.data());
    return false;
}

void log_message(int32_t level, const char* text) {
    const std::lock_guard<platform::plain_mutex> hold(log_lock);
    write_line_locked(level, text, journal_priority(text));
}

void log_server_text(int32_t level, const char* text) {
    const std::lock_guard<platform::plain_mutex> hold(log_lock);
    write_line_locked(level, text, '6');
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
        const int failed = used > 0 ? write_log_file(&piece, 1, rows) : 0;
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
        std::array<char, 96> row{};
        add_row(row.data(), dump_row(row, data, r, count));
    }
    add_row(dump_rule, std::strlen(dump_rule));
    add_row("\n", 1);
    flush();
    say_log_file_failure(error);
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
    const iovec piece{text.data(), std::strlen(text.data())};
    say_log_file_failure(write_log_file(&piece, 1));
}

void log_console_whole_lines() {
    const std::lock_guard<platform::plain_mutex> hold(log_lock);
    console_whole_lines();
}

void log_console_only(const char* text) {
    const std::lock_guard<platform::plain_mutex> hold(log_lock);
    console_text(text);
}

void log_close() {
    const std::lock_guard<platform::plain_mutex> hold(log_lock);
    if (agent.log_stream == nullptr)
        return;
    std::fclose(agent.log_stream);
    agent.log_stream = nullptr;
    // A log opened later starts afresh.
    forget_log_file_failure();
}

void log_last_lines_and_exit(std::initializer_list<const char*> lines, int status) {
    shutting_down.store(true);
    console_hurry();
    // The lock is never released: the other thread, should it try to log, waits here until
    // the process is gone, so its lines cannot fall between these or follow them. The wait
    // for it is bounded, though: a holder stuck in a write must not keep the agent alive.
    // Without the lock each line is still one write of its own, so none is torn.
    const bool held = log_lock.try_lock_for_ms(shutdown_lock_wait_ms);
    for (const char* line : lines) write_line_locked(0, line, journal_priority(line));
    if (held && agent.log_stream != nullptr) {
        std::fclose(agent.log_stream);
        agent.log_stream = nullptr;
    }
    // Not exit(): the other thread is still running, and static destructors must not run
    // under it.
    std::_Exit(status);
}
