/*
 * Creates a temporary folder and points ETC at it; the destructor puts back the former value, or
 * its absence, and deletes the folder. ETC is shared by the process, so nested objects must end in
 * reverse order.
 */
#include "tests/support/etc_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

etc_dir::etc_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-etc-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    path_ = pattern;
    if (const char* previous = std::getenv("ETC")) {
        had_etc_ = true;
        previous_etc_ = previous;
    }
    setenv("ETC", path_.c_str(), 1);
}

etc_dir::etc_dir(uint16_t port, const std::vector<std::string>& names) : etc_dir() {
    std::string hosts = "127.0.0.1";
    for (const std::string& name : names) hosts += ' ' + name;
    write("hosts", hosts + '\n');
    set_port(port);
}

etc_dir::~etc_dir() {
    if (had_etc_)
        setenv("ETC", previous_etc_.c_str(), 1);
    else
        unsetenv("ETC");
    // With an error code, remove_all() reports a failed deletion without throwing from the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void etc_dir::write(const std::string& name, const std::string& content) const {
    std::ofstream out(path_ + "/" + name, std::ios::binary | std::ios::trunc);
    out << content;
}

void etc_dir::set_port(uint16_t port) const {
    write("services", "www-http " + std::to_string(port) + "/tcp\n");
}
