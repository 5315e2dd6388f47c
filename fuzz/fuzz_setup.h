#pragma once
// Start-up shared by the fuzz targets: a scratch folder of their own, removed at exit, and no
// write that reaches the system per run. The console and the log go to streams that drop what
// they are given (a flush of them costs no system call), and LASTIP.TXT, which extract_ip
// rewrites for every address it finds, is a link to /dev/null.

#include <fcntl.h>
#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/state.h"

inline ssize_t drop_bytes(void* /*cookie*/, const char* /*bytes*/, size_t size) {
    return ssize_t(size);
}

// A stream that takes every write and keeps nothing.
inline std::FILE* open_sink() {
    static const cookie_io_functions_t calls = {nullptr, drop_bytes, nullptr, nullptr};
    std::FILE* sink = fopencookie(nullptr, "w", calls);
    if (sink == nullptr)
        std::abort();
    return sink;
}

inline void start_quiet_in_scratch(const char* name) {
    std::string folder = std::string("/tmp/korvane-fuzz-") + name + "-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0)
        std::abort();
    static std::string made;
    made = folder;
    std::atexit([] {
        std::remove((made + "/LASTIP.TXT").c_str());
        rmdir(made.c_str());
    });
    if (symlink("/dev/null", "LASTIP.TXT") != 0)
        std::abort();
    // Anything that still writes to descriptor 1 meets /dev/null.
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0)
        std::abort();
    close(null_fd);
    stdout = open_sink();  // the console copies of log lines
    agent.log_stream = open_sink();
}
