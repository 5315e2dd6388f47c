#pragma once
// A child process for tests: the real agent, the simulated service, or a forked copy of the
// test program that runs one function.
//
//     scratch_dir dir;                       // the agent's current folder
//     dir.write("KORVANE.INI", "...");
//     etc_dir etc;
//     child_program korvane(dir.path(), {etc.environment_entry()});
//     ASSERT_TRUE(korvane.start());
//     ASSERT_TRUE(korvane.signal_when("no DNS record", SIGTERM, std::chrono::seconds(10)));
//     const child_exit end = korvane.wait(std::chrono::seconds(1));
//     EXPECT_EQ(8, end.status);
//     EXPECT_THAT(log_texts(korvane.console()), testing::Contains("Program Shutdown"));
//
// Nothing waits by sleeping: every wait polls the child's output with a deadline, and a child
// still running at its deadline, or when the object is destroyed, is killed by its pid
// (SIGKILL) and reaped. Only the child this object started is ever signalled.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// How the child ended.
struct child_exit {
    int status = -1;         // the exit status; -1 when it did not exit by itself
    int signal = 0;          // the signal that ended it, when it did not exit; else 0
    bool timed_out = false;  // the deadline passed and it was killed
};

class child_program {
public:
    // Runs binary with args in folder. environment: the child's whole environment, as
    // "NAME=value" entries (give ETC a folder of the test's own, so no name is looked up
    // through the system's resolver); sanitizer settings (ASAN_OPTIONS and the like) of the
    // test process are passed on unless given. The child starts with standard input from
    // /dev/null, its signal mask cleared and every signal at its default action.
    child_program(std::string folder, std::vector<std::string> environment,
                  std::string binary = KORVANE_BINARY, std::vector<std::string> args = {});
    // Runs body in a forked copy of the test program, for a test that must change
    // process-wide state for good (the signal mask, the never-drained wake-up) without
    // touching the test program itself. The child keeps the test's signal mask, folder and
    // standard error; body tells the parent it is ready with report_ready(ready_fd), and its
    // result is the exit status.
    explicit child_program(std::function<int(int ready_fd)> body);
    ~child_program();  // kills and reaps a child still running
    child_program(const child_program&) = delete;
    child_program& operator=(const child_program&) = delete;

    // Starts the child. False when it could not be started.
    [[nodiscard]] bool start();

    // Reads the child's output until its console holds text, for at most deadline. True when
    // the text appeared; false when the deadline passed or the child closed its output first.
    [[nodiscard]] bool wait_for(const std::string& text, std::chrono::milliseconds deadline);

    // wait_for(text), then sends sig to the child. True when the text appeared and the signal
    // was sent.
    [[nodiscard]] bool signal_when(const std::string& text, int sig,
                                   std::chrono::milliseconds deadline);

    // Sends sig to the child, if it is still running.
    void send_signal(int sig);

    // Reads the output to its end and reaps the child, for at most deadline; a child still
    // running then is killed and the result says timed_out.
    child_exit wait(std::chrono::milliseconds deadline);

    // For a forked body: true once it has called report_ready, within deadline.
    [[nodiscard]] bool wait_ready(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // For the body, in the child: tells the parent that it is ready.
    static void report_ready(int ready_fd);

    // What the child has written so far to standard output (the console), byte for byte,
    // and to standard error (sanitizer reports, for the failure message). A forked body's
    // console holds only what it wrote to ready_fd; its standard error is the test's own.
    const std::string& console() const { return console_; }
    const std::string& errors() const { return errors_; }

    pid_t pid() const { return pid_; }

private:
    bool start_program();
    bool start_body();
    // Reads what is ready on the two pipes, waiting at most ms; false once both are closed.
    bool pump(int ms);
    void kill_and_reap();

    std::string folder_;
    std::vector<std::string> environment_;
    std::string binary_;
    std::vector<std::string> args_;
    std::function<int(int)> body_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int raw_status_ = 0;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string console_;
    std::string errors_;
};
