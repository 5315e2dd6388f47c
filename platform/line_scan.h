#pragma once
// Reading the system's text databases (hosts, services, nsswitch.conf): the file in blocks,
// the lines that may matter, their fields. Shared by the lookups and the reading of
// nsswitch.conf; our own, since each page of the C library's readers that the agent maps
// counts towards its peak memory.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "platform/posix.h"

namespace platform {

// The next field of a line split at blanks, as strtok_r splits it: the field ends in a NUL,
// *cursor moves past it; nullptr when no field is left. Local, like the compare below: the
// C library's versions sit on pages the agent touches for nothing else, and each page
// mapped counts towards its peak memory.
inline char* next_field(char** cursor) {
    char* p = *cursor;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p == '\0') {
        *cursor = p;
        return nullptr;
    }
    char* field = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    if (*p != '\0')
        *p++ = '\0';
    *cursor = p;
    return field;
}

inline char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// strcasecmp(a, b) == 0 in the C locale, which the agent never leaves.
inline bool equal_ignoring_case(const char* a, const char* b) {
    for (; ascii_lower(*a) == ascii_lower(*b); ++a, ++b) {
        if (*a == '\0')
            return true;
    }
    return false;
}

inline bool name_in_list(const char* name, char* rest, bool ignore_case) {
    for (char* token = next_field(&rest); token != nullptr; token = next_field(&rest)) {
        if (ignore_case ? equal_ignoring_case(token, name) : std::strcmp(token, name) == 0)
            return true;
    }
    return false;
}

// The longest line the scanner reads, its line feed not counted: a longer one is skipped
// whole, since a cut name could match what the line never said.
constexpr size_t longest_line = 1023;

// Hands each line of text[0, length) that holds needle (every line when needle is null) to
// match, as a string without its line feed, until match returns true. The search runs over
// the block at once, so a large file costs little more than a pass of strstr over it. The
// byte at text[length] must be writable; it is restored.
template <typename match_function>
bool match_lines(char* text, size_t length, const char* needle, match_function& match) {
    char* const end = text + length;
    const char kept = *end;
    *end = '\0';
    bool found = false;
    char* next = text;   // where the search goes on
    char* floor = text;  // where the line after the last one handed out begins
    while (!found && next < end) {
        char* start = next;
        if (needle != nullptr) {
            char* hit = std::strstr(next, needle);
            if (hit == nullptr) {  // none up to the next NUL byte: look past it
                next += std::strlen(next) + 1;
                continue;
            }
            start = hit;
            while (start > floor && start[-1] != '\n') --start;
        }
        char* stop = static_cast<char*>(std::memchr(start, '\n', size_t(end - start)));
        if (stop == nullptr)
            stop = end;
        next = stop + 1;
        floor = next;
        if (size_t(stop - start) > longest_line)
            continue;
        *stop = '\0';
        if (char* hash = std::strchr(start, '#'))
            *hash = '\0';
        found = match(start);
    }
    *end = kept;
    return found;
}

// Notes path as refused (refused_database) and sets the thread's error to SOCENODEV.
void refuse_database(const char* path);

// True when path is there and is not a regular file: refused as above. A blocking open of a
// FIFO would wait for a writer without end, and a device such as /dev/zero never ends.
bool refuses_database(const char* path);

// Reads the file at path in blocks and calls match(line) for each line that holds needle
// (null: each line), dropping comments, until match returns true. Returns true when a line
// matched; otherwise false, with the thread's error set: why the file could not be read,
// SOCENODEV for anything but a regular file (refused unread), or 10002 (ENOENT) when no line
// matched, since BSD has no number for "no such name". Plain reads into a block on the
// stack: no stdio stream is set up, and no line is copied.
template <typename match_function>
bool scan_file(const char* path, const char* needle, match_function match) {
    // O_NONBLOCK: the open of a FIFO returns at once, to be refused below.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        set_sock_error(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        refuse_database(path);
        return false;
    }
    std::array<char, 4096 + 1> block;  // one byte more for the end of the search
    size_t fill = 0;                   // bytes held, from block[0]
    bool skipping = false;             // in a line too long to read, up to its line feed
    bool found = false;
    int failure = 0;
    while (!found) {
        const ssize_t got = read(fd, block.data() + fill, block.size() - 1 - fill);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failure = errno;
            break;
        }
        const bool at_end = got == 0;
        fill += size_t(got);
        if (skipping) {
            char* stop = static_cast<char*>(std::memchr(block.data(), '\n', fill));
            if (stop == nullptr) {
                fill = 0;
                if (at_end)
                    break;
                continue;
            }
            const size_t cut = size_t(stop - block.data()) + 1;
            std::memmove(block.data(), block.data() + cut, fill - cut);
            fill -= cut;
            skipping = false;
        }
        // Whole lines: up to the last line feed, or all that is left at the end of the file.
        size_t whole = fill;
        if (!at_end) {
            whole = 0;
            for (size_t i = fill; i > 0; --i) {
                if (block[i - 1] == '\n') {
                    whole = i;
                    break;
                }
            }
        }
        if (whole > 0)
            found = match_lines(block.data(), whole, needle, match);
        if (found || at_end)
            break;
        std::memmove(block.data(), block.data() + whole, fill - whole);
        fill -= whole;
        if (fill > longest_line) {  // the line begun is already too long to read
            skipping = true;
            fill = 0;
        }
    }
    close(fd);
    if (failure != 0)
        set_sock_error(failure);
    else if (!found)
        set_sock_error(ENOENT);
    return found;
}

}  // namespace platform
