// korvane-launch: runs one command as a child and prints what the kernel measured of it.
//
//   korvane-launch [--limit SECONDS] -- PROGRAM [ARGS...]
//
// Prints one line: start_ns end_ns user_us system_us maxrss_kib status, where the two times
// are CLOCK_MONOTONIC (the clock the bench server stamps arrivals with), start taken just
// before the fork and end just after wait4 returned. The figures come from wait4's rusage of
// this one child (and the children it waited for), so no parent's memory is counted. A child
// still running after the limit is killed by its pid; the status is then 128 + 9.

#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/monotonic.h"

namespace {

volatile sig_atomic_t timed_out = 0;

void on_alarm(int) {
    timed_out = 1;
}

long long micros(const timeval& tv) {
    return static_cast<long long>(tv.tv_sec) * 1000000LL + tv.tv_usec;
}

}  // namespace

int main(int argc, char** argv) {
    long limit = 60;
    int first = 1;
    while (first < argc && std::strcmp(argv[first], "--") != 0) {
        if (std::strcmp(argv[first], "--limit") == 0 && first + 1 < argc) {
            char* end = nullptr;
            limit = std::strtol(argv[first + 1], &end, 10);
            if (*end != '\0' || limit < 1 || limit > 3600) {
                std::fprintf(stderr, "korvane-launch: --limit takes 1 to 3600 seconds\n");
                return 2;
            }
            first += 2;
        } else {
            std::fprintf(stderr, "usage: korvane-launch [--limit SECONDS] -- PROGRAM [ARGS...]\n");
            return 2;
        }
    }
    if (first + 1 >= argc) {
        std::fprintf(stderr, "usage: korvane-launch [--limit SECONDS] -- PROGRAM [ARGS...]\n");
        return 2;
    }
    char** command = argv + first + 1;

    struct sigaction sa {};
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);  // no SA_RESTART: the alarm must end the wait4 below

    std::fflush(nullptr);
    const long long start = monotonic_ns();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("korvane-launch: fork");
        return 3;
    }
    if (child == 0) {
        execvp(command[0], command);
        std::fprintf(stderr, "korvane-launch: cannot run %s: %s\n", command[0],
                     std::strerror(errno));
        _exit(127);
    }
    alarm(static_cast<unsigned>(limit));

    int wstatus = 0;
    rusage usage{};
    bool killed = false;
    for (;;) {
        const pid_t done = wait4(child, &wstatus, 0, &usage);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR) {
            std::perror("korvane-launch: wait4");
            return 3;
        }
        if (timed_out != 0 && !killed) {
            kill(child, SIGKILL);
            killed = true;
        }
    }
    const long long end = monotonic_ns();
    alarm(0);

    int status = 0;
    if (WIFEXITED(wstatus))
        status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        status = 128 + WTERMSIG(wstatus);
    std::printf("%lld %lld %lld %lld %ld %d\n", start, end, micros(usage.ru_utime),
                micros(usage.ru_stime), usage.ru_maxrss, status);
    return 0;
}
