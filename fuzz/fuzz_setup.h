#pragma once
// Start-up shared by the fuzz targets: a scratch folder of their own, removed at exit, and no
// write per run that reaches a disk. The console and the log go to /dev/null, and LASTIP.TXT,
// which extract_ip rewrites for every address it finds, is a link to /dev/null.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "agent/base/state.h"
#include "tests/support/scratch.h"

inline void start_quiet_in_scratch() {
    static const scratch_dir folder;  // the working folder until exit, then removed
    if (symlink("/dev/null", "LASTIP.TXT") != 0)
        std::abort();
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0)
        std::abort();
    close(null_fd);
    agent.log_stream = std::fopen("/dev/null", "a");
    if (agent.log_stream == nullptr)
        std::abort();
}
