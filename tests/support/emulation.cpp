#include "tests/support/emulation.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

#if defined(__mips__)
// Connects without blocking to a loopback port that was just closed, and reads the refusal
// back through SO_ERROR, as the socket layer does.
int refused_connect_error() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0)
            close(listener);
        return 0;
    }
    close(listener);  // the port is refused from now on
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    int error = 0;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd ready{s, POLLOUT, 0};
            socklen_t size = sizeof error;
            if (poll(&ready, 1, 5000) != 1 ||
                getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = 0;
        }
    }
    close(s);
    return error;
}
#endif

}  // namespace

bool so_error_untranslated() {
#if defined(__mips__)
    static const bool untranslated = [] {
        const int error = refused_connect_error();
        return error != 0 && error != ECONNREFUSED;
    }();
    return untranslated;
#else
    return false;
#endif
}
