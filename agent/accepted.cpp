#include "agent/accepted.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "agent/base/format.h"
#include "agent/base/log.h"
#include "agent/base/own_file.h"
#include "agent/base/replace_file.h"
#include "agent/base/state.h"
#include "agent/base/text.h"

namespace {

// Room for the three lines: an address and two settings of at most 255 characters each.
using record_text = std::array<char, 1024>;

// Main thread only: the last write failed and has been said.
bool record_failing = false;

enum class record_found { missing, unusable, found };

// The record's three lines, each without its line end.
struct record {
    const char* address = "";
    const char* host_name = "";
    const char* email = "";
};

// Reads ACCEPTED.TXT into text and points the record's lines into it. A record that cannot
// be read, or holds fewer than three lines, is unusable: nothing in it counts as accepted.
record_found read_record(record_text& text, record& out) {
    const own_file file = open_own_file("ACCEPTED.TXT", O_RDONLY);
    if (file.fd < 0)
        return file.error == ENOENT ? record_found::missing : record_found::unusable;
    size_t used = 0;
    bool failed = false;
    while (used < text.size() - 1) {
        const ssize_t n = read(file.fd, text.data() + used, text.size() - 1 - used);
        if (n < 0 && errno == EINTR)
            continue;
        failed = n < 0;
        if (n <= 0)
            break;
        used += size_t(n);
    }
    close(file.fd);
    text[used] = '\0';
    if (failed)
        return record_found::unusable;
    std::array<const char*, 3> lines{};
    char* rest = text.data();
    for (const char*& line : lines) {
        char* end = std::strchr(rest, '\n');
        if (end == nullptr)
            return record_found::unusable;
        *end = '\0';
        trim_trailing_ctl(rest);  // a CR LF line end reads the same
        line = rest;
        rest = end + 1;
    }
    out = record{lines[0], lines[1], lines[2]};
    return record_found::found;
}

// Writes the record of address for the account in the settings; flush makes it survive a
// power cut. True when written; else false, said once.
bool write_record(const char* address, bool flush) {
    record_text text{};
    const int n = format_text(text.data(), text.size(), "%s\n%s\n%s\n", address,
                              agent.host_name.data(), agent.email.data());
    int error = n < 0 || size_t(n) >= text.size() ? ENAMETOOLONG : 0;  // cannot happen: sizes
    if (error == 0)
        error = replace_file_atomically("ACCEPTED.TXT", text.data(), flush);
    if (error == 0) {
        record_failing = false;
        return true;
    }
    if (!record_failing)
        log_format(0, "** WARNING - Error %d writing ACCEPTED.TXT.", error);
    record_failing = true;
    return false;
}

}  // namespace

void load_accepted(const char* seen, bool may_record) {
    agent.last_ip.fill('\0');
    record_text text{};
    record found;
    switch (read_record(text, found)) {
        case record_found::found:
            if (seen[0] != '\0' && std::strcmp(found.host_name, agent.host_name.data()) == 0 &&
                std::strcmp(found.email, agent.email.data()) == 0)
                copy_cut(agent.last_ip, found.address);
            return;
        case record_found::unusable:
            return;  // the next update answered 200 replaces it
        case record_found::missing:
            // Taken as accepted only once the record says so: a folder that can keep no record
            // must not take every address it sees for an accepted one. The record of no
            // address needs no flush: only its being there counts, and it is made before the
            // first LASTIP.TXT, whose entry a journalled file system keeps only with the
            // entries made before it.
            if (!may_record || write_record(seen, seen[0] != '\0'))
                copy_cut(agent.last_ip, seen);
            return;
    }
}

void record_accepted() {
    (void)write_record(agent.current_ip.data(), true);
}
