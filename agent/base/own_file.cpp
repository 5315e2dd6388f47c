#include "agent/base/own_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_pipe_or_socket(mode_t mode) {
    return S_ISFIFO(mode) || S_ISSOCK(mode);
}

}  // namespace

own_file open_own_file(const char* name, int flags, unsigned create_mode) {
    own_file result;
    // O_NONBLOCK: a FIFO opened for reading returns at once instead of waiting for a writer,
    // so the check below can refuse it. A regular file ignores the flag.
    // Whatever the umask, no other user may write the agent's files.
    const int fd =
        open(name, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode_t(create_mode & 0644));
    if (fd < 0) {
        result.error = errno;
        // A FIFO opened for writing without a reader fails with ENXIO, as a socket always does.
        struct stat info {};
        if (result.error == ENXIO && stat(name, &info) == 0 && is_pipe_or_socket(info.st_mode)) {
            result.error = 0;
            result.not_a_file = true;
        }
        return result;
    }
    if (fstat(fd, &result.info) != 0) {
        result.error = errno;
        close(fd);
        return result;
    }
    if (is_pipe_or_socket(result.info.st_mode)) {
        close(fd);
        result.not_a_file = true;
        return result;
    }
    result.fd = fd;
    return result;
}

int write_all(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        text += n;
        length -= size_t(n);
    }
    return 0;
}
