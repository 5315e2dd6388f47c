#pragma once
// The old system's calls that the agent makes, on POSIX. Every call goes through one table,
// `hooks`, so a test can swap any entry for a fake and restore it afterwards.

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <ctime>

namespace platform {

// Socket error numbers as the agent knows them: the BSD number plus 10000.
constexpr int32_t SOCEINTR = 10004;  // a call cancelled by so_cancel
constexpr int32_t SOCEFAULT = 10014;
constexpr int32_t SOCEALREADY = 10037;
constexpr int32_t SOCENOTSOCK = 10038;
constexpr int32_t SOCEOPNOTSUPP = 10045;
constexpr int32_t SOCEAFNOSUPPORT = 10047;
constexpr int32_t SOCEADDRNOTAVAIL = 10049;
constexpr int32_t SOCENETUNREACH = 10051;
constexpr int32_t SOCECONNRESET = 10054;
constexpr int32_t SOCENOBUFS = 10055;
constexpr int32_t SOCEISCONN = 10056;
constexpr int32_t SOCETIMEDOUT = 10060;
constexpr int32_t SOCECONNREFUSED = 10061;
constexpr int32_t SOCEHOSTUNREACH = 10065;

// What a host lookup found: the first address of the entry, in network byte order.
struct host_entry {
    int32_t addr_length = 0;               // 4 for an internet address
    std::array<unsigned char, 16> addr{};  // the first addr_length bytes are valid
};

// What a service lookup found.
struct serv_entry {
    int32_t port = 0;  // network byte order, as the services database gives it
};

// The signals the agent takes: abort, break (SIGQUIT stands in), interrupt, termination.
using signal_function = void (*)(int);
using thread_function = void (*)(void*);

struct platform_hooks {
    uint32_t (*sleep_ms)(uint32_t ms);  // behind DosSleep; 0, or 1 when woken early
    std::time_t (*now)();               // behind the log's time stamp
    int64_t (*monotonic_ms)();          // behind the exchange limit
    int32_t (*start_thread)(thread_function fn, void* arg, uint32_t stack_size);
    int32_t (*wait_thread)(int32_t tid);  // behind DosWaitThread: 0 or an error number
    int32_t (*sock_init)();               // 0 when the socket layer is ready
    // null when the name has no entry; the entry belongs to the calling thread
    const host_entry* (*gethostbyname)(const char* name);
    const serv_entry* (*getservbyname)(const char* name, const char* proto);
    int32_t (*socket)(int32_t domain, int32_t type, int32_t protocol);
    int32_t (*connect)(int32_t s, const sockaddr_in* addr, int32_t len);
    int32_t (*send)(int32_t s, const char* data, int32_t len, int32_t flags);
    int32_t (*recv)(int32_t s, unsigned char* data, int32_t len, int32_t flags);
    int32_t (*soclose)(int32_t s);
    int32_t (*so_cancel)(int32_t s);
    int32_t (*sock_errno)();  // the calling thread's last socket error number
};

extern platform_hooks hooks;  // the POSIX versions; a fixture swaps entries and restores them
extern const platform_hooks posix_hooks;  // the POSIX versions, to restore from

// The calls under the agent's names. Each goes through `hooks`.
inline uint32_t DosSleep(uint32_t ms) {
    return hooks.sleep_ms(ms);
}
inline int32_t DosWaitThread(int32_t tid) {
    return hooks.wait_thread(tid);
}
inline std::time_t now() {
    return hooks.now();
}
inline int64_t monotonic_ms() {
    return hooks.monotonic_ms();
}
inline int32_t start_thread(thread_function fn, void* arg, uint32_t stack_size) {
    return hooks.start_thread(fn, arg, stack_size);
}
inline int32_t sock_init() {
    return hooks.sock_init();
}
inline const host_entry* gethostbyname(const char* name) {
    return hooks.gethostbyname(name);
}
inline const serv_entry* getservbyname(const char* name, const char* proto) {
    return hooks.getservbyname(name, proto);
}
inline int32_t socket(int32_t domain, int32_t type, int32_t protocol) {
    return hooks.socket(domain, type, protocol);
}
inline int32_t connect(int32_t s, const sockaddr_in* addr, int32_t len) {
    return hooks.connect(s, addr, len);
}
inline int32_t send(int32_t s, const char* data, int32_t len, int32_t flags) {
    return hooks.send(s, data, len, flags);
}
inline int32_t recv(int32_t s, unsigned char* data, int32_t len, int32_t flags) {
    return hooks.recv(s, data, len, flags);
}
inline int32_t soclose(int32_t s) {
    return hooks.soclose(s);
}
inline int32_t so_cancel(int32_t s) {
    return hooks.so_cancel(s);
}
inline int32_t sock_errno() {
    return hooks.sock_errno();
}

// Pure conversions, not swapped.
uint32_t inet_addr(const char* text);  // network byte order; 0xFFFFFFFF when not dotted
uint16_t bswap(uint16_t value);

// Signals. `signal` blocks the signal in the calling thread (threads started later inherit the
// mask) and records `handler`; whichever thread next waits in DosSleep or a socket call takes
// the signal and runs the handler there as a plain call, never in an asynchronous context.
void signal(int sig, signal_function handler);

// Ends every DosSleep in progress and every later one at once: the shutdown's way of waking
// the Monitor Thread from its one-second sleep.
void wake_sleepers();

// Forbids core files for this process: the account key is in its memory, and a dump would
// hold it in the clear. Returns 0, or the error number of the failed setrlimit.
int32_t forbid_core_dumps();

// The local time of `t` in the 24-character asctime form, without its line end.
void format_asctime(std::time_t t, std::array<char, 32>& out);

}  // namespace platform
