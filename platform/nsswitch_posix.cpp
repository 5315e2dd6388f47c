// What nsswitch.conf says of the two databases the agent looks in: whether the C library
// would read their files first, so the agent may read them itself.
#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <span>

#include "platform/line_scan.h"
#include "platform/posix.h"

namespace platform {

namespace {

// Whether a source's database file is there, or may be: only a definite "no such file" says
// it is not.
bool may_exist(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

}  // namespace

switch_order files_first(const char* nsswitch, std::span<const char* const> services_db) {
    int hosts_lines = 0;
    int services_lines = 0;
    switch_order order;
    const bool matched = scan_file(nsswitch, nullptr, [&](char* line) {
        char* cursor = line;
        while (*cursor == ' ' || *cursor == '\t' || *cursor == '\r') ++cursor;
        const char* name = cursor;
        while (*cursor != '\0' && *cursor != ':' && *cursor != ' ' && *cursor != '\t') ++cursor;
        char* name_end = cursor;
        while (*cursor == ' ' || *cursor == '\t') ++cursor;
        if (*cursor != ':')
            return false;
        *name_end = '\0';
        ++cursor;
        std::span<const char* const> db_files;  // hosts: a db source is not passed over
        bool* first = nullptr;
        if (equal_ignoring_case(name, "hosts")) {
            ++hosts_lines;
            first = &order.hosts;
        } else if (equal_ignoring_case(name, "services")) {
            ++services_lines;
            first = &order.services;
            db_files = services_db;
        } else {
            return false;
        }
        *first = false;
        for (char* source = next_field(&cursor); source != nullptr; source = next_field(&cursor)) {
            if (std::strcmp(source, "files") == 0) {
                // An action of its own ("files [SUCCESS=continue] dns") may gather more
                // than the file gives: the C library's to decide.
                const char* after = next_field(&cursor);
                *first = after == nullptr || after[0] != '[';
                break;
            }
            // db answers nothing when its database file is not there, and the C library then
            // goes on to the next source; anything else (nis, dns, an action) may answer.
            if (std::strcmp(source, "db") != 0 || db_files.empty())
                break;
            bool absent = true;
            for (const char* file : db_files) absent = absent && !may_exist(file);
            if (!absent)
                break;
        }
        return false;  // every line is read: a second one for a database leaves it open
    });
    // Read to its end (no line "matches"), and one line for each database.
    if (matched || posix_sock_errno() != bsd_error_number(ENOENT))
        return switch_order{};
    order.hosts = order.hosts && hosts_lines == 1;
    order.services = order.services && services_lines == 1;
    return order;
}

}  // namespace platform
