#include "web/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cinttypes>
#include <cstring>

#include "agent/base/log.h"
#include "agent/base/notify.h"
#include "agent/base/state.h"
#include "agent/base/text.h"
#include "platform/hooks.h"

namespace {

constexpr uint32_t not_dotted = 0xFFFFFFFF;
constexpr int32_t address_record_length = 16;

// A lookup refused a hosts, services or nsswitch.conf file that is not a regular file: said
// in place of the lookup's own line, naming the file, which the user can mend. The pass then
// goes on as after any failed lookup.
bool said_refused_database() {
    if (platform::sock_errno() != platform::SOCENODEV || platform::refused_database()[0] == '\0')
        return false;
    std::array<char, 256> name{};
    copy_shown_name(name, platform::refused_database());
    log_format(0, "*** ERROR - \"%s\" is not a regular file; no name is looked up in it.",
               name.data());
    return true;
}
static_assert(sizeof(sockaddr_in) == address_record_length);

// Tells the connect failure in the words of the socket layer's error number; a number the
// agent does not know, the watchdog's cancel among them, gets the general line.
void log_connect_failure(int32_t error, const char* host, int32_t port, const sockaddr_in* addr,
                         int32_t socket_number) {
    switch (error) {
        case platform::SOCEFAULT:
            // Full pointer width: the old 8-digit form would cut a 64-bit address in half.
            log_format(
                0,
                "*** ERROR in connect_socket() - Invalid sockaddr_in structure, address %0*" PRIXPTR
                ".",
                int(2 * sizeof(uintptr_t)), reinterpret_cast<uintptr_t>(addr));
            break;
        case platform::SOCEALREADY:
            log_format(0, "*** ERROR in connect_socket() - Socket %d in use by another process.",
                       socket_number);
            break;
        case platform::SOCENOTSOCK:
            log_format(0, "*** ERROR in connect_socket() - Invalid socket number: %d.",
                       socket_number);
            break;
        case platform::SOCEOPNOTSUPP:
            log_format(0, "*** ERROR in connect_socket() - socket %d does not support connect().",
                       socket_number);
            break;
        case platform::SOCEAFNOSUPPORT:
            log_format(
                0, "*** ERROR in connect_socket() - \"%s\" does not support internet addressing.",
                host);
            break;
        case platform::SOCEADDRNOTAVAIL:
        case platform::SOCENETUNREACH:
        case platform::SOCEHOSTUNREACH:
            log_format(0, "*** ERROR in connect_socket() - \"%s\" is unreachable at this time.",
                       host);
            break;
        case platform::SOCENOBUFS:
            log_format(0, "*** ERROR in connect_socket() - no buffer space available.");
            break;
        case platform::SOCEISCONN:
            log_format(0, "*** ERROR in connect_socket() - Socket %d is already connected.",
                       socket_number);
            break;
        case platform::SOCETIMEDOUT:
            log_format(0, "*** ERROR in connect_socket() - connection timed out.");
            break;
        case platform::SOCECONNREFUSED:
            log_format(
                0,
                "*** ERROR in connect_socket() - \"%s\" is not accepting connections at this time.",
                host);
            break;
        default:
            log_format(0, "*** ERROR %d in connect_socket() connecting to \"%s\" using port %d.",
                       error, host, port);
            break;
    }
}

}  // namespace

int connect_socket(const char* host, int32_t port) {
    if (host == nullptr)
        host = "";
    log_format(1, "Attempting to connect with \"%s\" using port %d.", host, port);

    // Bytes left over from an earlier connection must never be handed out as this one's.
    agent.recv_buffer.fill(0);
    agent.recv_pos = 0;
    agent.recv_fill = 0;

    unsigned char address[4] = {};
    const uint32_t dotted = platform::inet_addr(host);
    if (dotted != not_dotted) {
        std::memcpy(address, &dotted, sizeof address);
    } else {
        // All ones is also what 255.255.255.255 gives, so that text is looked up by name too.
        const platform::host_entry* entry = platform::gethostbyname(host);
        if (entry == nullptr) {
            if (!said_refused_database())
                log_format(0, "*** ERROR in connect_socket() - no DNS record for \"%s\".", host);
            return 0;
        }
        int32_t length = entry->addr_length;
        if (length < 0)
            length = 0;
        if (length > int32_t(sizeof address))  // never more than an internet address holds
            length = int32_t(sizeof address);
        std::memcpy(address, entry->addr.data(), size_t(length));
    }

    sockaddr_in record;
    std::memset(&record, 0, sizeof record);
    record.sin_family = AF_INET;
    std::memcpy(&record.sin_addr, address, sizeof address);
    log_format(1, "Host name \"%s\" translated to \"%d.%d.%d.%d\".", host, address[0], address[1],
               address[2], address[3]);

    if (port != 0) {
        record.sin_port = htons(uint16_t(port & 0xFFFF));
    } else {
        const platform::serv_entry* service = platform::getservbyname("www-http", "tcp");
        if (service == nullptr) {
            if (!said_refused_database())
                log_format(0, "*** ERROR %d in connect_socket() determining port for HTTP.",
                           platform::sock_errno());
            return 0;
        }
        record.sin_port = uint16_t(service->port);  // already in network byte order
    }

    const int32_t s = platform::socket(AF_INET, SOCK_STREAM, 0);
    agent.socket_handle = s < 0 ? -1 : s;
    if (s < 0) {
        log_format(0, "*** ERROR %d in connect_socket() attempting to allocate a socket.",
                   platform::sock_errno());
        return 0;
    }
    log_format(1, "Socket number %d allocated.", s);

    // The whole exchange is bounded from its connect on (name lookups are not counted): a peer
    // that drips a byte now and then never lets the per-call watchdog fire.
    agent.exchange_deadline_ms = platform::monotonic_ms() + int64_t{exchange_limit_seconds} * 1000;
    agent.watchdog_seconds = watchdog_limit_seconds;
    const int32_t result = platform::connect(s, &record, address_record_length);
    const int32_t error = result == 0 ? 0 : platform::sock_errno();
    agent.watchdog_seconds = 0;

    if (result == 0) {
        log_format(1, "Connected to \"%s\" port %d.", host, int(ntohs(record.sin_port)));
        return 1;
    }
    log_connect_failure(error, host, port, &record, s);
    platform::soclose(s);
    agent.socket_handle = -1;
    return 0;
}

void watchdog_tick() {
    // Count down only a value the main thread has not changed meanwhile: a separate load and
    // store could write 29 back over the 0 (or the fresh 30) it has just stored.
    int32_t left = agent.watchdog_seconds.load();
    while (left > 0 && !agent.watchdog_seconds.compare_exchange_weak(left, left - 1)) {
    }
    if (left <= 0)
        return;
    // Only the value this step produced decides the cancel; a later read could see a new 30.
    const int32_t produced = left - 1;
    const int32_t s = agent.socket_handle.load();
    // Cancel before logging: a log line can wait on the lock or the console, and a cancel that
    // came late could meet the next call on the same socket instead of the stalled one.
    if (produced == 0)
        platform::so_cancel(s);  // a failed cancel changes nothing: the next tick goes on
    log_format(1, "%d seconds remaining for socket %d.", produced, s);
    if (produced == 0)
        log_format(0, "*** ERROR - Timed out operation on socket %d.", s);
}

void monitor_thread(void* /*unused*/) {
    if (agent.run_flag.load() == 0)
        return;
    for (;;) {
        watchdog_tick();
        notify_keep_alive();
        platform::DosSleep(1000);  // a stopping agent wakes this sleep early
        if (agent.run_flag.load() == 0)
            return;
    }
}
