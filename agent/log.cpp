#include "agent/log.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "agent/state.h"
#include "agent/text.h"
#include "platform/hooks.h"

namespace {

// The agent's only lock. The Monitor Thread and the signal handling write lines while the main
// thread writes or closes the log, so the null test of log_stream, each write and the close
// happen under it: nothing is ever written to a closed stream.
std::mutex log_lock;

constexpr size_t console_width = 53;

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

// Writes one line to the file and the console; the caller holds log_lock.
void write_line_locked(int32_t level, const char* text) {
    if (level > agent.verbose)
        return;
    if (text == nullptr)
        text = "";

    // The stamp lives in this call's storage, so the two threads' stamps never mix.
    std::array<char, 32> stamp{};
    platform::format_asctime(platform::now(), stamp);
    trim_trailing_ctl(stamp.data());

    // Trim before the cut, so control characters within the first 53 stay.
    std::array<char, 256> console{};
    copy_cut(console, text);
    trim_trailing_ctl(console.data());
    console[console_width] = '\0';

    // Flushed at once: an unattended agent that is killed must not lose its last lines.
    if (agent.log_stream != nullptr) {
        std::fprintf(agent.log_stream, "%s %s\n", stamp.data(), text);
        std::fflush(agent.log_stream);
    }
    std::printf("%s %s\n", stamp.data(), console.data());
    std::fflush(stdout);
}

}  // namespace

void log_message(int32_t level, const char* text) {
    const std::lock_guard<std::mutex> hold(log_lock);
    write_line_locked(level, text);
}

void log_last_lines_and_exit(std::initializer_list<const char*> lines, int status) {
    // The lock is never released: the other thread, should it try to log, waits here until
    // the process is gone, so its lines cannot fall between these or follow them.
    log_lock.lock();
    for (const char* line : lines) write_line_locked(0, line);
    if (agent.log_stream != nullptr) {
        std::fclose(agent.log_stream);
        agent.log_stream = nullptr;
    }
    std::fflush(stdout);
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
    std::vsnprintf(line.data(), line.size(), format, args);  // a longer line is cut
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
    const std::lock_guard<std::mutex> hold(log_lock);
    std::FILE* out = agent.log_stream;
    if (out == nullptr)
        return;
    std::fputs(dump_rule, out);
    // 64-bit row starts: r + 16 must not wrap for a count near INT32_MAX.
    for (int64_t r = 0; r < count; r += 16) {
        // Offset (6 to 8 digits and two blanks), 16 hex columns of 3, a blank, 16 characters
        // and "  |\n": 79 bytes at most, so every index below stays inside the row. Cells are
        // written by hand: a formatted print per byte made long dumps slow.
        std::array<char, 96> row{};
        static_assert(10 + 16 * 3 + 1 + 16 + 4 <= 96);
        static constexpr char hex[] = "0123456789ABCDEF";
        const int offset =
            std::snprintf(row.data(), row.size(), "%06llX  ", static_cast<unsigned long long>(r));
        size_t used = offset > 0 && offset < 11 ? size_t(offset) : 0;
        for (int64_t i = r; i < r + 16; ++i) {
            if (i >= count) {
                row[used++] = ' ';
                row[used++] = ' ';
                row[used++] = ' ';
                continue;
            }
            row[used++] = hex[data[i] >> 4];
            row[used++] = hex[data[i] & 15];
            // A hyphen after the eighth byte joins the two halves, when a ninth follows.
            row[used++] = (i == r + 7 && i + 1 < count) ? '-' : ' ';
        }
        row[used++] = ' ';
        for (int64_t i = r; i < r + 16; ++i) {
            char shown = ' ';
            if (i < count)
                shown = (data[i] >= 32 && data[i] <= 127) ? char(data[i]) : '.';
            row[used++] = shown;
        }
        for (const char c : {' ', ' ', '|', '\n'}) row[used++] = c;
        std::fwrite(row.data(), 1, used, out);
    }
    std::fputs(dump_rule, out);
    std::fputs("\n", out);
    std::fflush(out);
}

void log_file_only(const char* format, ...) {
    const std::lock_guard<std::mutex> hold(log_lock);
    if (agent.log_stream == nullptr)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(agent.log_stream, format, args);
    va_end(args);
    std::fflush(agent.log_stream);
}

bool write_record_file(const char* name, const char* text) {
    const std::lock_guard<std::mutex> hold(log_lock);
    std::FILE* file = std::fopen(name, "w");
    if (file == nullptr)
        return false;
    const bool written = std::fprintf(file, "%s\n", text) >= 0;
    return std::fclose(file) == 0 && written;
}

void log_close() {
    const std::lock_guard<std::mutex> hold(log_lock);
    if (agent.log_stream == nullptr)
        return;
    std::fclose(agent.log_stream);
    agent.log_stream = nullptr;
}
