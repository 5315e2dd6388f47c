#include "agent/status_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent/base/format.h"
#include "agent/base/own_file.h"
#include "agent/base/text.h"
#include "platform/hooks.h"

namespace {

// The end of KORVANE.LOG that is searched for the last error or warning: a log of months is
// many megabytes, and a report must come at once.
constexpr off_t log_window = 1024 * 1024;

void write_out(const char* text) {
    (void)write_all(1, text, std::strlen(text));  // a closed output is not worth a word
}

// One line of the report: a label and a value, the value's control bytes dotted, since it
// comes from a file that a server's text may have reached.
void write_field(const char* label, const char* value) {
    std::array<char, 600> line{};
    copy_cut(line, value);
    dot_controls(line.data());
    std::array<char, 700> whole{};
    format_text(whole.data(), whole.size(), "%s: %s\n", label, line.data());
    write_out(whole.data());
}

// Opens name in folder for reading, never waiting and following a symlink: a regular file
// (or /dev/null), else -1.
int open_in(int folder, const char* name, struct stat* info) {
    const int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    if (fstat(fd, info) != 0 || !(S_ISREG(info->st_mode) || S_ISCHR(info->st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads at most out.size() - 1 bytes from the start of name; false when it cannot be read.
bool read_start(int folder, const char* name, std::span<char> out, struct stat* info) {
    std::fill(out.begin(), out.end(), '\0');
    const int fd = open_in(folder, name, info);
    if (fd < 0)
        return false;
    size_t used = 0;
    while (used < out.size() - 1) {
        const ssize_t n = read(fd, out.data() + used, out.size() - 1 - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += size_t(n);
    }
    close(fd);
    return true;
}

// Cuts text at its first line end and drops the trailing control bytes; returns what follows.
char* first_line(char* text) {
    char* end = std::strchr(text, '\n');
    char* rest = end != nullptr ? end + 1 : text + std::strlen(text);
    if (end != nullptr)
        *end = '\0';
    trim_trailing_ctl(text);
    return rest;
}

// The pid holding the folder's lock by /proc/locks: the agent's write lock on KORVANE.LCK
// (lock_file, null when there is none), or the flock on the folder itself that it takes where
// it cannot make that file. 0 when none, -1 when the table cannot be read. A pid the reader's
// namespace does not see reads 0 there and is said as a holder without a number (-2).
int lock_holder(const struct stat& folder, const struct stat* lock_file) {
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr)
        return -1;
    std::array<char, 256> line{};
    int holder = 0;
    while (holder == 0 && std::fgets(line.data(), int(line.size()), locks) != nullptr) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" instead
        // of the kind and holds nothing.
        std::array<char, 16> kind{};
        long pid = 0;
        unsigned major_number = 0;
        unsigned minor_number = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line.data(), "%*d: %15s %*s %*s %ld %x:%x:%llu", kind.data(), &pid,
                        &major_number, &minor_number, &inode) != 5)
            continue;
        const auto is = [&](const struct stat& file) {
            return inode == file.st_ino && major_number == major(file.st_dev) &&
                   minor_number == minor(file.st_dev);
        };
        const bool on_folder = std::strcmp(kind.data(), "FLOCK") == 0 && is(folder);
        const bool on_file =
            lock_file != nullptr && std::strcmp(kind.data(), "POSIX") == 0 && is(*lock_file);
        if (!on_folder && !on_file)
            continue;
        holder = pid > 0 ? int(pid) : -2;
    }
    std::fclose(locks);
    return holder;
}

bool is_own_error_or_warning(const char* text) {
    for (const char* start : {"*** ERROR", "** WARNING", "*** WARNING"}) {
        if (std::strncmp(text, start, std::strlen(start)) == 0)
            return true;
    }
    return false;
}

// The last line of the log's end (log_window) whose text, after the 24-character time stamp
// and its blank, is one of the agent's errors or warnings; empty when there is none.
void last_error_or_warning(int folder, std::span<char> found) {
    found[0] = '\0';
    struct stat info {};
    const int fd = open_in(folder, "KORVANE.LOG", &info);
    if (fd < 0)
        return;
    off_t at = info.st_size > log_window ? info.st_size - log_window : 0;
    bool skipping = at > 0;  // the window's first line is only the end of one
    std::array<char, 4096> block{};
    std::array<char, 600> line{};  // a line of the log is at most 255 bytes and its stamp
    size_t used = 0;
    for (;;) {
        const ssize_t n = pread(fd, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += n;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = block[size_t(i)];
            if (c != '\n') {
                if (!skipping && used < line.size() - 1)
                    line[used++] = c;
                continue;
            }
            line[used] = '\0';
            trim_trailing_ctl(line.data());
            if (!skipping && used > 25 && is_own_error_or_warning(line.data() + 25))
                copy_cut(found, line.data());
            skipping = false;
            used = 0;
        }
    }
    close(fd);
}

}  // namespace

int report_status(const char* folder) {
    const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat folder_info {};
    std::array<char, 512> text{};
    if (dir < 0 || fstat(dir, &folder_info) != 0) {
        const int error = errno;
        format_text(text.data(), text.size(), "%s cannot be opened (error %d, %s)", folder, error,
                    std::strerror(error));
        write_field("Folder", text.data());
        if (dir >= 0)
            close(dir);
        return 1;
    }
    write_field("Folder", folder);

    // ACCEPTED.TXT: address, host name, e-mail, one line each; its time is when it was made.
    std::array<char, 1024> record{};
    struct stat record_info {};
    const char* accepted = "";
    if (!read_start(dir, "ACCEPTED.TXT", record, &record_info)) {
        write_field("Last accepted", "none (no ACCEPTED.TXT)");
    } else {
        char* host_name = first_line(record.data());
        (void)first_line(host_name);
        accepted = record.data();
        std::array<char, 32> when{};
        platform::format_asctime(record_info.st_mtime, when);
        if (accepted[0] == '\0')
            format_text(text.data(), text.size(), "none (recorded %s)", when.data());
        else
            format_text(text.data(), text.size(), "%s for %s, recorded %s", accepted, host_name,
                        when.data());
        write_field("Last accepted", text.data());
    }

    std::array<char, 32> seen{};
    struct stat seen_info {};
    if (read_start(dir, "LASTIP.TXT", seen, &seen_info))
        (void)first_line(seen.data());
    write_field("Last seen", seen[0] != '\0' ? seen.data() : "none");

    struct stat lock_info {};
    const bool has_lock_file = fstatat(dir, "KORVANE.LCK", &lock_info, AT_SYMLINK_NOFOLLOW) == 0 &&
                               S_ISREG(lock_info.st_mode);
    const int holder = lock_holder(folder_info, has_lock_file ? &lock_info : nullptr);
    if (holder > 0)
        format_text(text.data(), text.size(), "running (process %d)", holder);
    else
        copy_cut(text, holder == 0    ? "not running"
                       : holder == -2 ? "running"
                                      : "unknown (/proc/locks cannot be read)");
    write_field("Agent", text.data());

    std::array<char, 512> last{};
    last_error_or_warning(dir, last);
    write_field("Last error or warning", last[0] != '\0' ? last.data() : "none");
    close(dir);

    if (seen[0] != '\0' && std::strcmp(seen.data(), accepted) == 0) {
        write_out("Up to date: the last address seen is the one accepted.\n");
        return 0;
    }
    write_out(seen[0] == '\0' ? "Not up to date: no address has been seen.\n"
                              : "Not up to date: the last address seen has not been accepted.\n");
    return 1;
}
