#pragma once
// The service manager's two interfaces, for an agent run as a service: the notify socket
// named by NOTIFY_SOCKET, which takes datagrams of "NAME=value" lines (readiness, status,
// keep-alive), and the journal's stream on standard output, named by JOURNAL_STREAM. Neither
// needs any library: both are plain sockets.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>

namespace platform {

// Where notify messages go: a datagram socket and the address to send to.
struct notify_target {
    int fd = -1;  // -1: no target, every send is dropped
    sockaddr_un address{};
    socklen_t address_length = 0;
};

// What notify_open made of the address text.
enum class notify_address {
    none,      // no text, or an empty one: the agent is not run by a service manager
    opened,    // target is ready
    unusable,  // the text names no socket this agent can reach (relative, too long, ...)
    failed,    // the socket could not be made; errno-style number in *error
};

// Makes target from text, the value of NOTIFY_SOCKET: an absolute path, or '@' and the name of
// an abstract socket. The address length is exact (the name's bytes after sun_path's offset),
// since an abstract name is matched on every byte of it.
notify_address notify_open(const char* text, notify_target& target, int* error);

// Sends message as one datagram without ever blocking: a full queue or a manager that went
// away drops it. True when it was sent.
bool notify_send(const notify_target& target, const char* message);

// Closes the target's socket; the target then drops every send.
void notify_close(notify_target& target);

// True when JOURNAL_STREAM ("device:inode", both decimal) names the file that descriptor fd
// is open on. The text is checked whole, so a stale or malformed value gives false.
bool stream_is_journal(const char* journal_stream, int fd);

}  // namespace platform
