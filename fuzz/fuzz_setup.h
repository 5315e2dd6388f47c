#pragma once
// Start-up shared by the fuzz targets: a scratch folder of their own (extract_ip writes
// LASTIP.TXT there), removed at exit, and the console and log sent to /dev/null.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/state.h"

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
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0)
        std::abort();
    close(null_fd);
    agent.log_stream = std::fopen("/dev/null", "w");
}
