#include "agent/base/log_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent/base/console.h"
#include "agent/base/format.h"
#include "agent/base/journal.h"
#include "agent/base/state.h"
#include "agent/base/text.h"
#include "platform/hooks.h"

namespace {

constexpr size_t max_pieces = 4;

// Written under the log's lock; atomic for a shutdown that goes on without it.
std::atomic<bool> file_failing{false};  // the last write to the log file failed
std::atomic<int32_t> lines_lost{0};     // lines the file has not taken since then

}  // namespace

std::array<char, 32> current_stamp() {
    std::array<char, 32> stamp{};
    platform::format_asctime(platform::now(), stamp);
    trim_trailing_ctl(stamp.data());
    return stamp;
}

namespace {

// A file at the size limit (RLIMIT_FSIZE, with SIGXFSZ ignored) is as full as a full device:
// the line is said the same way.
int write_error(int error) {
    return error == EFBIG ? ENOSPC : error;
}

}  // namespace

int write_whole(int fd, const iovec* pieces, size_t count) {
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += pieces[i].iov_len;
    const ssize_t first = writev(fd, pieces, int(count));
    if (first == ssize_t(total))
        return 0;
    if (first < 0)
        return write_error(errno);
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
    const int error = second < 0 ? write_error(errno) : ENOSPC;  // a second short write: full
    struct stat info {};
    const off_t end = lseek(fd, 0, SEEK_CUR);  // after an appending write: the end of ours
    const off_t ours = off_t(first) + (second > 0 ? off_t(second) : 0);
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && end >= ours &&
        ftruncate(fd, end - ours) == 0)
        (void)lseek(fd, end - ours, SEEK_SET);  // for a descriptor that does not append
    return error;
}

int write_log_file(const iovec* pieces, size_t count, int32_t lines) {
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
        console_line(stamp.data(), text.data(), journal_priority(text.data()));
    }
    const int error = write_whole(fd, pieces, count);
    if (error == 0)
        return 0;
    file_failing.store(true);
    lines_lost.store(lines);
    return error;
}

void say_log_file_failure(int error) {
    if (error == 0)
        return;
    std::array<char, 64> text{};
    format_text(text.data(), text.size(), "*** ERROR %d writing KORVANE.LOG.", error);
    console_line(current_stamp().data(), text.data(), journal_priority(text.data()));
}

void forget_log_file_failure() {
    file_failing.store(false);
    lines_lost.store(0);
}
