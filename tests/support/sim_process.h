#pragma once
// korvane-sim, the simulated echo and update service, as a child process of a test, and the
// update requests it logged.

#include <string>
#include <vector>

#include "tests/support/child_program.h"

// It prints its port on standard output; its log of the requests it received is read once it
// has been stopped.
class sim_process {
public:
    sim_process(const std::string& folder, const std::string& log_path,
                const std::vector<std::string>& args);

    // Starts the simulator and reads its port, for at most ten seconds.
    [[nodiscard]] bool start();

    int port() const { return port_; }

    // Stops the simulator (SIGTERM, then SIGKILL if it has not gone within five seconds),
    // reaps it and returns its log.
    std::string stop();

private:
    std::string log_;
    child_program program_;
    int port_ = 0;
};

// The request lines the simulator logged for the update server.
std::vector<std::string> update_requests(const std::string& sim_log);
