/*
 * Sends messages to a service manager over a Unix datagram socket, and tells whether a descriptor
 * is the journal's stream. The notify_target holds all the state between calls: notify_open fills
 * it, notify_send only reads it, and notify_close resets it. The journal check shares none of
 * this: it parses two numbers and compares them with what fstat reports.
 */
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/service.h"

namespace platform {

notify_address notify_open(const char* text, notify_target& target, int* error) {
    // Closed before the text is looked at, so every result but opened leaves target with fd -1.
    notify_close(target);
    if (text == nullptr || text[0] == '\0')
        return notify_address::none;
    const size_t length = std::strlen(text);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path keeps its zero byte inside sun_path; an abstract name has none, so it may fill it.
    const size_t room = text[0] == '@' ? sizeof address.sun_path : sizeof address.sun_path - 1;
    if ((text[0] != '/' && text[0] != '@') || length < 2 || length > room)
        return notify_address::unusable;
    std::memcpy(address.sun_path, text, length);
    if (text[0] == '@')
        address.sun_path[0] = '\0';

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error != nullptr)
            *error = errno;
        return notify_address::failed;
    }
    target.fd = fd;
    target.address = address;
    // The '@' became the leading zero byte, so length still holds: "@ab" counts 3 bytes. A path's
    // closing zero is not counted.
    target.address_length = socklen_t(offsetof(sockaddr_un, sun_path) + length);
    return notify_address::opened;
}

bool notify_send(const notify_target& target, const char* message) {
    if (target.fd < 0 || message == nullptr)
        return false;
    const size_t length = std::strlen(message);
    const ssize_t sent =
        ::sendto(target.fd, message, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&target.address), target.address_length);
    return sent >= 0 && size_t(sent) == length;
}

void notify_close(notify_target& target) {
    if (target.fd >= 0)
        ::close(target.fd);
    target = notify_target{};
}

namespace {

// A whole unsigned decimal number from *text up to stop; false on anything else or overflow.
bool read_decimal(const char*& text, char stop, unsigned long long& value) {
    const char* start = text;
    value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const unsigned digit = unsigned(*text - '0');
        // Tested before multiplying, which could wrap: with 64 bits, 1844674407370955161 may take
        // a further 5 but not a 6.
        if (value > (~0ULL - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    // On success text rests on stop, which the caller steps over; no digits at all, as in ":7",
    // fails.
    return text != start && *text == stop;
}

}  // namespace

bool stream_is_journal(const char* journal_stream, int fd) {
    if (journal_stream == nullptr)
        return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    const char* p = journal_stream;
    if (!read_decimal(p, ':', device))
        return false;
    ++p;
    if (!read_decimal(p, '\0', inode))
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    return st.st_dev == dev_t(device) && st.st_ino == ino_t(inode);
}

}  // namespace platform
