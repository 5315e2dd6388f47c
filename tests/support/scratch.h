#pragma once
// Test fixtures shared by every suite: a fresh working folder, and the log pointed at a file.

#include <cstdint>
#include <string>

// Creates a fresh folder under the system's temporary folder and makes it the working
// folder, so the agent's bare-named files (KORVANE.INI, LASTIP.TXT, KORVANE.LOG) land in it.
// The destructor returns to the previous folder and removes the scratch folder.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::string& path() const { return path_; }
    // Writes a file in the folder (relative name), replacing it.
    void write(const std::string& name, const std::string& content) const;
    // The whole content of a file in the folder; empty when it does not exist.
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

private:
    std::string path_;
    std::string previous_;
};

// Points agent.log_stream at a fresh temporary file with the given verbosity; the destructor
// closes it and sets log_stream back to null. The agent state is reset first
// (reset_agent_state, after closing any log left open).
class log_capture {
public:
    explicit log_capture(int32_t verbose = 2);
    ~log_capture();
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::string text() const;  // everything written to the log file so far

private:
    std::string path_;
};

// Reads a whole file; empty when it does not exist.
std::string read_file(const std::string& path);
