#pragma once
// A forked child for tests that must change process-wide state for good (the signal mask, the
// never-drained wake-up) without touching the test program itself. The child reports that it
// is ready by writing a byte to the descriptor it is given, and ends with the body's result as
// its exit status. Every wait is bounded; a child still running at the end is killed.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

class child_process {
public:
    explicit child_process(const std::function<int(int ready_fd)>& body) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            _exit(body(fds[1]));  // never back into the test framework
        }
        close(fds[1]);
        pipe_fd_ = fds[0];
    }
    ~child_process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (pipe_fd_ >= 0)
            close(pipe_fd_);
    }
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    pid_t pid() const { return pid_; }

    // True once the child has written its ready byte, within the limit.
    bool wait_ready(int limit_ms = 10000) {
        char byte = 0;
        return pid_ > 0 && wait_readable(limit_ms) && read(pipe_fd_, &byte, 1) == 1;
    }

    // The child's exit status; 128 + the signal when a signal ended it; -1 when it had not
    // ended within the limit (it is killed then).
    int wait_exit(int limit_ms = 10000) {
        if (pid_ <= 0)
            return -1;
        // The pipe reaches its end when the child has gone.
        char byte = 0;
        bool ended = false;
        while (wait_readable(limit_ms)) {
            if (read(pipe_fd_, &byte, 1) <= 0) {
                ended = true;
                break;
            }
        }
        if (!ended)
            kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        if (!ended)
            return -1;
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }

    // For the child's body: tells the parent that it is ready.
    static void report_ready(int ready_fd) {
        char byte = 'r';
        if (write(ready_fd, &byte, 1) != 1)
            _exit(99);
    }

private:
    bool wait_readable(int limit_ms) const {
        pollfd one{pipe_fd_, POLLIN, 0};
        return poll(&one, 1, limit_ms) == 1;
    }

    pid_t pid_ = -1;
    int pipe_fd_ = -1;
};
