#pragma once
// What the end-to-end tests share: the bounds of a run, the texts they wait for, and the
// fixture that runs the agent against the simulator, each test in a fresh folder with ETC of
// its own.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_program.h"
#include "tests/support/etc_dir.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_process.h"

// Generous for sanitizer builds; a pass takes milliseconds.
constexpr auto run_deadline = std::chrono::seconds(20);

inline const std::string echo_name = KORVANE_TEST_ECHO_HOST;
inline const std::string update_name = KORVANE_TEST_UPDATE_HOST;
inline const char* const banner = "Sandovar 12 Dynamic DNS Agent, version 1.2";
inline const char* const normal_end = "Normal Program Termination";
// The address the simulator's echo page shows.
inline const std::string address = "198.51.100.23";

class e2e_fixture : public testing::Test {
protected:
    // key: the one the simulator takes; it answers 401 to any other.
    explicit e2e_fixture(std::string key) : key_(std::move(key)) {}

    // Starts the simulator with extra arguments, after ending the one before (each has a log
    // of its own), and maps the names in hosts to it in ETC.
    void start_sim(const std::vector<std::string>& args,
                   const std::string& hosts = "127.0.0.1 " + echo_name + " " + update_name);

    std::vector<std::string> environment() const { return {etc.environment_entry()}; }

    // Waits for the agent's end, which must come within run_deadline with nothing on its
    // standard error.
    child_exit finish(child_program& korvane);

    scratch_dir dir;
    etc_dir etc;
    std::unique_ptr<sim_process> sim;

private:
    std::string key_;
};
