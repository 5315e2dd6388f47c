#pragma once
// A folder of the test's own holding the hosts and services files that the agent's lookups
// read, so no name is looked up through the system's resolver. While it lives, ETC names it
// in this process (a child is handed environment_entry()); the destructor restores ETC and
// removes the folder.

#include <cstdint>
#include <string>
#include <vector>

class etc_dir {
public:
    // An empty folder: the test writes the files it needs.
    etc_dir();
    // A hosts file with the names at 127.0.0.1, and a services file with
    // "www-http <port>/tcp".
    explicit etc_dir(uint16_t port, const std::vector<std::string>& names = {
                                        "checkip.test", "update.test", "CheckIP.test"});
    ~etc_dir();
    etc_dir(const etc_dir&) = delete;
    etc_dir& operator=(const etc_dir&) = delete;

    const std::string& path() const { return path_; }
    // "ETC=<path>", for a child's environment.
    std::string environment_entry() const { return "ETC=" + path_; }
    // Writes a file in the folder ("hosts", "services"), replacing it.
    void write(const std::string& name, const std::string& content) const;
    // Rewrites the services file for another port.
    void set_port(uint16_t port) const;

private:
    std::string path_;
    bool had_etc_ = false;
    std::string previous_etc_;
};
