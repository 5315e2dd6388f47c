/*
 * Gives a test its own working folder and its own log file, and undoes both in the destructors.
 * The working folder and the agent state belong to the whole process, so two live scratch_dir
 * objects must end in reverse order of creation. File contents come back through read_file, which
 * log_capture uses as well.
 */
#include "tests/support/scratch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/base/log.h"
#include "agent/base/state.h"

scratch_dir::scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so pattern holds the real path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    path_ = pattern;
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    // Leaving the folder comes before removing it, and owner rights are added back in case a test
    // took them away. The error_code forms keep the destructor from throwing.
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void scratch_dir::write(const std::string& name, const std::string& content) const {
    {
        // The inner block closes the stream, so the content is on file before the permissions
        // change.
        std::ofstream out(path_ + "/" + name, std::ios::binary | std::ios::trunc);
        out << content;
    }
    // Private, as a settings file that holds a key must be: the agent warns otherwise.
    std::error_code ignored;
    std::filesystem::permissions(
        path_ + "/" + name,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, ignored);
}

std::string scratch_dir::read(const std::string& name) const {
    return read_file(path_ + "/" + name);
}

bool scratch_dir::exists(const std::string& name) const {
    return std::filesystem::exists(path_ + "/" + name);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

log_capture::log_capture(int32_t verbose) {
    log_close();
    reset_agent_state();
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-log-XXXXXX").string();
    int fd = mkstemp(pattern.data());
    if (fd < 0)
        std::abort();
    path_ = pattern;
    agent.log_stream = fdopen(fd, "a");
    agent.verbose = verbose;
}

log_capture::~log_capture() {
    log_close();
    std::remove(path_.c_str());
}

std::string log_capture::text() const {
    // The file is read through a second stream, which can't see text still buffered in log_stream.
    if (agent.log_stream != nullptr)
        std::fflush(agent.log_stream);
    return read_file(path_);
}
