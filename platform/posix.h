#pragma once
// The POSIX versions behind the hook table. Agent code calls the platform:: names in
// platform/hooks.h instead; only hooks_posix.cpp (the table of defaults) and the platform's
// own files use these.

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <span>

#include "platform/hooks.h"

namespace platform {

// os_posix.cpp: sleeping, threads, signals.
uint32_t posix_sleep_ms(uint32_t ms);
uint32_t posix_wait_event_ms(uint32_t ms);
int32_t posix_start_thread(thread_function fn, void* arg, uint32_t stack_size);
int32_t posix_wait_thread(int32_t tid);

// time_posix.cpp: the one monotonic clock, and the time stamp. The waits of os_posix.cpp read
// posix_monotonic_ns directly; the rest of the agent reads it in milliseconds through the
// hook, which tests fake.
std::time_t posix_now();
int64_t posix_monotonic_ns();
int64_t posix_monotonic_ms();

// lookup_posix.cpp: hosts and services.
const host_entry* posix_gethostbyname(const char* name);
const serv_entry* posix_getservbyname(const char* name, const char* proto);

// Without ETC: the files the C library would read first, read by the agent's own scan, and
// the C library's lookups, asked only when those files do not answer (the C library then
// reads them again, and goes on through nsswitch.conf). posix_gethostbyname and
// posix_getservbyname use system_databases_default; tests hand files of their own and
// stand-ins for the C library.
struct system_databases {
    // /etc/nsswitch.conf; nullptr where the C library has no switch (musl): files first.
    const char* nsswitch;
    const char* hosts;                                    // /etc/hosts
    const char* services;                                 // /etc/services
    std::array<const char*, 2> services_db;               // where a "db" source keeps its services
    const host_entry* (*library_host)(const char* name);  // getaddrinfo, for AF_INET
    const serv_entry* (*library_service)(const char* name, const char* proto);
};
extern const system_databases system_databases_default;

// Whether the C library's first source that can answer is its file, for hosts and for
// services: nsswitch.conf names "files" first on the database's line ("hosts: files dns"),
// or for services after "db" alone while no file of services_db exists (the C library passes
// over a source that cannot answer), and no action of its own follows it. False for any
// other source first, an action before it, no such line or more than one, and both false for
// a file that cannot be read: the C library then decides alone.
struct switch_order {
    bool hosts = false;
    bool services = false;
};
switch_order files_first(const char* nsswitch, std::span<const char* const> services_db);

// The first IPv4 address of name: from the hosts file when files answer first and hold the
// name, else from library_host. Results and errors as for gethostbyname.
const host_entry* host_from_system(const system_databases& system, const char* name);

// The port of name for proto: from the services file when files answer first and hold an
// entry, else from library_service. "www-http" falls back to "http", Linux's name for port
// 80: an entry of "www-http" wins wherever it stands in the file, and an entry of "http" there
// is taken before the C library is asked for "www-http". Results and errors as for
// getservbyname.
const serv_entry* service_from_system(const system_databases& system, const char* name,
                                      const char* proto);

// What the two above keep, per thread: what nsswitch.conf said, and the last port the
// services file gave, each until the file's size, times or inode change. This drops both, so
// the next lookup reads the files anew: for tests, which write files of one size in quick
// succession.
void forget_system_answers();

// sock_posix.cpp: the socket layer.
int32_t posix_sock_init();
int32_t posix_socket(int32_t domain, int32_t type, int32_t protocol);
int32_t posix_connect(int32_t s, const sockaddr_in* addr, int32_t len);
int32_t posix_send(int32_t s, const char* data, int32_t len, int32_t flags);
int32_t posix_recv(int32_t s, unsigned char* data, int32_t len, int32_t flags);
int32_t posix_soclose(int32_t s);
int32_t posix_so_cancel(int32_t s);
int32_t posix_sock_errno();
// The socket error number for a Linux errno: the BSD number of the same name plus 10000; an
// errno with no BSD counterpart gives 11000 + errno, clear of every BSD-derived number.
int32_t bsd_error_number(int linux_number);
// Sets the calling thread's socket error number, which sock_errno reports, from a Linux errno.
void set_sock_error(int linux_number);

// The wait every blocking call of the layer makes (os_posix.cpp): waits up to timeout_ms
// (-1: no limit) for events on fd (fd -1: none), while also watching the signal descriptor,
// on which a pending signal runs its handler here as a plain call, and extra_fd (-1: none),
// such as a wake-up or cancel descriptor. Returns a bit set of wait_ready_* values; 0 when the
// time ran out. wait_ready_failed comes with wait_ready_fd when fd reported an error or a
// hang-up (POLLERR, POLLHUP, POLLNVAL).
constexpr int wait_ready_fd = 1;
constexpr int wait_ready_extra = 2;
constexpr int wait_ready_failed = 4;
int wait_for(int fd, short events, int extra_fd, int timeout_ms);

}  // namespace platform
