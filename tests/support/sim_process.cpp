/*
 * Runs the simulator as a child program: start learns the port from its console, and stop ends it
 * before reading the log file named in the constructor. update_requests then filters that log
 * text.
 */
#include "tests/support/sim_process.h"

#include <signal.h>

#include <chrono>

#include "tests/support/log_texts.h"
#include "tests/support/scratch.h"

namespace {

std::vector<std::string> arguments(const std::string& log_path,
                                   const std::vector<std::string>& extra) {
    // Port 0 lets the system pick a free port, and the caller's extra arguments follow the fixed
    // ones.
    std::vector<std::string> all = {"--listen",      "127.0.0.1", "--port", "0",
                                    "--port-file",   "-",         "--log",  log_path,
                                    "--max-seconds", "100"};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

}  // namespace

sim_process::sim_process(const std::string& folder, const std::string& log_path,
                         const std::vector<std::string>& args)
    : log_(log_path), program_(folder, {}, KORVANE_SIM_BINARY, arguments(log_path, args)) {}

bool sim_process::start() {
    // Waiting for the newline ensures the number is complete: without it, stoi could see 80 of
    // 8080.
    if (!program_.start() || !program_.wait_for("\n", std::chrono::seconds(10)))
        return false;
    port_ = std::stoi(program_.console());
    return port_ > 0;
}

std::string sim_process::stop() {
    program_.send_signal(SIGTERM);
    (void)program_.wait(std::chrono::seconds(5));
    return read_file(log_);
}

std::vector<std::string> update_requests(const std::string& sim_log) {
    std::vector<std::string> found;
    // rfind from position 0 can match only at the start of the line.
    for (const std::string& line : log_lines(sim_log))
        if (line.rfind("GET /webclient/", 0) == 0)
            found.push_back(line);
    return found;
}
