/*
 * Starts a child process for a test, either a program or a forked copy that runs a function, and
 * collects what it writes. start() forks and keeps the read ends of the child's output. wait_for()
 * and wait() read them through pump(), which appends to console_ and errors_ and closes a stream
 * at its end. wait() then reaps the child; pid_, reaped_ and raw_status_ record how far that has
 * come, across calls.
 */
#include "tests/support/child_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "tests/support/scratch.h"

namespace {

using steady = std::chrono::steady_clock;

// Rounds down and stops at 0: 2.7 ms left gives 2, a passed end gives 0. A negative timeout would
// make poll() wait without limit.
int remaining_ms(steady::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

void close_fd(int* fd) {
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// A sanitized agent needs the same options as the test program that runs it, and one run
// under qemu-user (scripts/cross-test.sh) the same place of its C library.
constexpr const char* passed_on[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS",
                                     "LSAN_OPTIONS", "QEMU_LD_PREFIX"};

// The "=" is part of the comparison, so for ETC the entry "ETC=/tmp" matches and "ETCX=1" does
// not.
bool has_name(const std::vector<std::string>& environment, const std::string& name) {
    for (const std::string& entry : environment)
        if (entry.compare(0, name.size() + 1, name + "=") == 0)
            return true;
    return false;
}

}  // namespace

child_program::child_program(std::string folder, std::vector<std::string> environment,
                             std::string binary, std::vector<std::string> args)
    : folder_(std::move(folder)),
      environment_(std::move(environment)),
      binary_(std::move(binary)),
      args_(std::move(args)) {
    for (const char* name : passed_on) {
        const char* value = std::getenv(name);
        if (value != nullptr && !has_name(environment_, name))
            environment_.push_back(std::string(name) + "=" + value);
    }
}

child_program::child_program(std::function<int(int ready_fd)> body) : body_(std::move(body)) {}

child_program::~child_program() {
    // Reaping comes first, so no zombie outlives the object. Streams that pump() has closed are -1
    // by now and are skipped.
    kill_and_reap();
    close_fd(&out_fd_);
    close_fd(&err_fd_);
    close_fd(&unread_fd_);
}

namespace {

// Fills the pipe behind write_fd until it takes no more; the descriptor stays blocking.
bool fill_pipe(int write_fd) {
    const int flags = fcntl(write_fd, F_GETFL);
    if (flags < 0 || fcntl(write_fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    (void)fcntl(write_fd, F_SETPIPE_SZ, 4096);  // the smallest pipe fills fastest
    const std::array<char, 4096> chunk{};
    while (write(write_fd, chunk.data(), chunk.size()) > 0) {
    }
    // A non-blocking write of 4096 bytes goes in whole or not at all, so single bytes fill
    // whatever room is left.
    while (write(write_fd, chunk.data(), 1) > 0) {
    }
    // Taken before the next fcntl() can overwrite errno; only EAGAIN means that the pipe is full.
    const bool full = errno == EAGAIN;
    // The flags belong to the open pipe end, which the child shares after dup2(). Left
    // non-blocking, its writes would fail with EAGAIN instead of hanging.
    return fcntl(write_fd, F_SETFL, flags) == 0 && full;
}

// A terminal with its output stopped: fds[0] its master side, fds[1] the side the child
// writes to.
bool open_stopped_terminal(int fds[2]) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::array<char, 64> name{};
    if (master < 0)
        return false;
    int slave = -1;
    if (grantpt(master) == 0 && unlockpt(master) == 0 &&
        ptsname_r(master, name.data(), name.size()) == 0)
        slave = open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0 || tcflow(slave, TCOOFF) != 0) {
        if (slave >= 0)
            close(slave);
        close(master);
        return false;
    }
    fds[0] = master;
    fds[1] = slave;
    return true;
}

}  // namespace

bool child_program::start() {
    // pid_ is kept after the child is reaped, so one object starts at most one child; after a
    // failed start it is still -1 and another try is possible.
    if (pid_ > 0)
        return false;
    return body_ ? start_body() : start_program();
}

bool child_program::start_body() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    if (child == 0) {
        close(out[0]);
        _exit(body_(out[1]));  // never back into the test framework
    }
    // While the parent held a write end too, read() would never report the end of the output.
    close(out[1]);
    out_fd_ = out[0];
    pid_ = child;
    return true;
}

bool child_program::start_program() {
    int out[2];
    int err[2];
    if (console_kind_ == console_kind::stopped_terminal ? !open_stopped_terminal(out)
                                                   : pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    // Filled before the fork, so already the child's first write to standard output finds no room.
    if (console_kind_ == console_kind::full_pipe && !fill_pipe(out[1])) {
        for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
        return false;
    }
    // Everything the child needs is built before the fork: after it, in a process with
    // several threads, only async-signal-safe calls are allowed.
    std::vector<char*> argv = {binary_.data()};
    // argv and envp point into the members' own strings, so those must stay unchanged until
    // execve().
    for (std::string& arg : args_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment_) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) {
        for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
        return false;
    }
    if (child == 0) {
        // The test program may have blocked or redirected signals for its own threads.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // execve() resets caught signals but leaves ignored ones ignored, hence the explicit
        // default for each.
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            sigaction(sig, &default_action, nullptr);  // fails harmlessly for KILL and STOP
        const int null_fd = open("/dev/null", O_RDONLY);
        // dup2() leaves close-on-exec off on 0, 1 and 2, while the pipe's original descriptors
        // close at execve(). After chdir() a relative binary_ is looked up from folder_.
        if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 ||
            chdir(folder_.c_str()) != 0)
            _exit(127);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve() fails. start() has returned true in the parent by then, so
        // the failure shows as exit status 127.
        _exit(127);
    }
    // An output that is not to be read goes to unread_fd_, which pump() leaves alone. It stays
    // open because closing it would make the child's blocked write fail instead of hang.
    close(out[1]);
    close(err[1]);
    (console_kind_ == console_kind::read ? out_fd_ : unread_fd_) = out[0];
    err_fd_ = err[0];
    pid_ = child;
    return true;
}

// Does one poll() and at most one read per stream. True also comes back when the time ran out or a
// signal interrupted, so callers loop against their own deadline.
bool child_program::pump(int ms) {
    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    std::array<std::pair<int*, std::string*>, 2> streams = {std::pair{&out_fd_, &console_},
                                                            std::pair{&err_fd_, &errors_}};
    std::array<size_t, 2> which{};
    for (size_t i = 0; i < streams.size(); ++i) {
        if (*streams[i].first >= 0) {
            fds[count] = pollfd{*streams[i].first, POLLIN, 0};
            // Closed streams leave no gap in fds: with only err_fd_ open, fds[0] is standard error
            // and which[0] is 1.
            which[count++] = i;
        }
    }
    if (count == 0)
        return false;
    const int ready = poll(fds.data(), count, ms);
    if (ready < 0 && errno != EINTR)
        return false;
    for (nfds_t k = 0; ready > 0 && k < count; ++k) {
        // Any event counts, not just POLLIN: a hang-up without data must reach read() too, or the
        // stream would never be closed.
        if (fds[k].revents == 0)
            continue;
        auto [fd, text] = streams[which[k]];
        std::array<char, 4096> chunk;
        const ssize_t n = read(*fd, chunk.data(), chunk.size());
        if (n > 0)
            text->append(chunk.data(), size_t(n));
        else if (n == 0 || errno != EINTR)
            close_fd(fd);
    }
    return out_fd_ >= 0 || err_fd_ >= 0;
}

bool child_program::wait_for(const std::string& text, std::chrono::milliseconds deadline) {
    const steady::time_point end = steady::now() + deadline;
    // Searches everything since the start, so text that arrived before this call counts, and so
    // does text split over two reads.
    while (console_.find(text) == std::string::npos) {
        const int left = remaining_ms(end);
        if (left == 0 || out_fd_ < 0)
            return false;
        if (!pump(left))
            return console_.find(text) != std::string::npos;
    }
    return true;
}

bool child_program::wait_for_file(const std::string& name, const std::string& text,
                                  std::chrono::milliseconds deadline) {
    const steady::time_point end = steady::now() + deadline;
    // Non-blocking, so that the loop emptying the event queue ends when nothing is left.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0)
        return false;
    // Watched before the first look, so no change between the two is missed.
    const bool watching =
        inotify_add_watch(watch, folder_.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO) >= 0;
    bool found = false;
    // The file is looked at before the deadline is checked, so even a deadline of 0 gets one look.
    while (watching && !(found = read_file(folder_ + "/" + name).find(text) != std::string::npos)) {
        const int left = remaining_ms(end);
        if (left == 0)
            break;
        pollfd changed{watch, POLLIN, 0};
        if (poll(&changed, 1, left) > 0) {
            std::array<char, 4096> events;
            // The events only serve as a wake-up; left unread, they would make the next poll()
            // return at once.
            while (read(watch, events.data(), events.size()) > 0) {
            }
        }
    }
    close(watch);
    return found;
}

bool child_program::signal_when(const std::string& text, int sig,
                                std::chrono::milliseconds deadline) {
    if (!wait_for(text, deadline))
        return false;
    send_signal(sig);
    return true;
}

void child_program::send_signal(int sig) {
    // Once reaped, the pid may belong to another process, and kill() with -1 would signal every
    // process it may reach.
    if (pid_ > 0 && !reaped_)
        kill(pid_, sig);  // a child that has exited but is not reaped yet ignores it
}

child_exit child_program::wait(std::chrono::milliseconds deadline) {
    child_exit result;
    if (pid_ <= 0)
        return result;
    // One end covers both stages: if reading takes 900 of 1000 ms, 100 are left for the exit.
    const steady::time_point end = steady::now() + deadline;
    // The output ends when the child exits (or hands its pipes on: then the deadline holds).
    while (remaining_ms(end) > 0 && pump(remaining_ms(end))) {
    }
    while (!reaped_) {
        const pid_t done = waitpid(pid_, &raw_status_, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            break;
        }
        if (done < 0 && errno != EINTR)
            return result;
        if (remaining_ms(end) == 0) {
            result.timed_out = true;
            kill_and_reap();
            break;
        }
        // Output closed but the child is still exiting: poll on nothing for a moment.
        poll(nullptr, 0, std::min(remaining_ms(end), 10));
    }
    // After a timeout raw_status_ holds the result of our own SIGKILL, so status and signal keep
    // their defaults.
    if (reaped_ && !result.timed_out) {
        if (WIFEXITED(raw_status_))
            result.status = WEXITSTATUS(raw_status_);
        else if (WIFSIGNALED(raw_status_))
            result.signal = WTERMSIG(raw_status_);
    }
    return result;
}

void child_program::kill_and_reap() {
    if (pid_ <= 0 || reaped_)
        return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &raw_status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

bool child_program::wait_ready(std::chrono::milliseconds deadline) {
    // Matches the single byte that report_ready() writes.
    return wait_for("r", deadline);
}

void child_program::report_ready(int ready_fd) {
    char byte = 'r';
    if (write(ready_fd, &byte, 1) != 1)
        _exit(99);
}
