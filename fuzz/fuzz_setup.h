#pragma once
// Start-up shared by the fuzz targets: a scratch folder of their own (extract_ip writes
// LASTIP.TXT there), removed at exit, and the console and log sent to /dev/null.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "agent/state.h"
#include "tests/support/scratch.h"

inline void start_quiet_in_scratch() {
    static const scratch_dir folder;  // the working folder until exit, then removed
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0)
        std::abort();
    close(null_fd);
    agent.log_stream = std::fopen("/dev/null", "w");
}
