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

// A handler of the signals the agent takes: abort, break (SIGQUIT stands in), interrupt,
// termination and hang-up, which end it, and SIGUSR1, which asks for a check now.
using signal_function = void (*)(int);
using thread_function = void (*)(void*);

// Each entry's contract, which a fake must keep too. Unless an entry says otherwise it does
// not block, any thread may call it, and a failure of a socket entry (sock_init to so_cancel)
// returns -1 with the calling thread's socket error number, 10000 + the BSD number (11000 +
// errno where BSD has none), left for sock_errno.
//
// A "blocking call" below (connect, send, recv) waits in the calling thread until it can go
// on. During the wait a signal set up with `signal` runs its handler in that thread as a plain
// call; when the handler returns, the wait goes on. so_cancel(s) from any thread ends the
// blocking call under way on s at once with -1 and 10004 (SOCEINTR); the socket stays open.
// A cancel is not remembered: when no call is under way on s it does nothing, and it never
// reaches a later call. Each thread takes a cancel slot at its first blocking call; with 16
// threads holding one, a further thread's calls still work but cannot be cancelled.
struct platform_hooks {
    // Blocks up to ms milliseconds. Returns 0 when the time ran out, 1 when wake_sleepers
    // ended it early (from then on every sleep returns 1 at once). A signal runs its handler
    // as in a blocking call; so_cancel does not reach a sleep.
    uint32_t (*sleep_ms)(uint32_t ms);
    // The wall clock in seconds, for the log's time stamp only.
    std::time_t (*now)();
    // Milliseconds on a clock that setting the wall clock does not move; 0 if it cannot be
    // read. Behind the exchange limit.
    int64_t (*monotonic_ms)();
    // Runs fn(arg) on a new thread with a stack of at least stack_size bytes (raised to the
    // system's minimum). The thread starts with the caller's signal mask. Returns a thread id
    // from 0 to 15, or -1 (no error number) for a null fn, when none is free or the thread
    // cannot be made.
    int32_t (*start_thread)(thread_function fn, void* arg, uint32_t stack_size);
    // Blocks until thread tid has ended; neither a signal nor so_cancel ends this wait: a
    // signal meanwhile is left for another thread's wait to take. Returns 0, or an errno, not a
    // socket number: ESRCH for an id never started or already waited for, EDEADLK for the
    // calling thread itself, which stays waitable.
    int32_t (*wait_thread)(int32_t tid);
    // Readies the socket layer: takes the calling thread's cancel slot (sends pass
    // MSG_NOSIGNAL, so no signal is raised for a peer that has gone). 0, or -1 (10055 when the
    // slots are all taken, else why no wake-up descriptor could be made). The agent calls it
    // once, from the main thread, before any other socket call.
    int32_t (*sock_init)();
    // The first IPv4 address of `name`. With ETC set, $ETC/hosts is read anew on each call
    // (names match in any case, over-long lines are skipped); without it, /etc/hosts is read
    // the same way where nsswitch.conf has the system read it first, and the system's
    // resolver is asked for a name not there, which may block without any cancel or signal
    // ending it. Returns the calling thread's entry, valid until its next lookup, or null:
    // 10014 for a null name, 10002 for no such name, else why the file could not be read.
    const host_entry* (*gethostbyname)(const char* name);
    // The port of service `name` for protocol `proto` (null: any), from $ETC/services when
    // ETC is set, read anew on each call; else from the system's database ("www-http" falls
    // back to "http" there): /etc/services, read the same way where nsswitch.conf has the
    // system read it first, its answer kept until the file changes, and the C library for a
    // name not there. Names match exactly. Results and errors as for gethostbyname.
    const serv_entry* (*getservbyname)(const char* name, const char* proto);
    // A new socket, or -1. Its descriptor is closed in a program the process executes.
    int32_t (*socket)(int32_t domain, int32_t type, int32_t protocol);
    // A blocking call: returns 0 once connected, or -1 (10061 refused, 10060 timed out, 10065
    // or 10051 unreachable, 10056 already connected, 10022 for a negative len, 10004 when
    // cancelled, with the connection left half made: close the socket).
    int32_t (*connect)(int32_t s, const sockaddr_in* addr, int32_t len);
    // A blocking call until the socket takes at least one byte: returns how many it took,
    // which may be fewer than len, or -1 (10032 or 10054 when the peer has gone, never a
    // SIGPIPE; 10022 for a negative len; 10004 when cancelled, nothing sent).
    int32_t (*send)(int32_t s, const char* data, int32_t len, int32_t flags);
    // A blocking call until at least one byte has come: returns how many (at most len), 0
    // when the peer has closed, or -1 (10054 reset, 10022 for a negative len, 10004 when
    // cancelled: what has come stays for the next receive).
    int32_t (*recv)(int32_t s, unsigned char* data, int32_t len, int32_t flags);
    // Closes s: 0, or -1 (10009 for a descriptor not open). It does not wake a call blocked
    // on s in another thread: cancel that first.
    int32_t (*soclose)(int32_t s);
    // Ends the blocking call under way on s in any thread, as described above. Returns 0,
    // whether or not a call was under way, or -1 with 10038 for a negative s. Never blocks.
    int32_t (*so_cancel)(int32_t s);
    // The calling thread's last socket error number; a call that succeeds leaves it as it was.
    int32_t (*sock_errno)();
    // Blocks up to ms milliseconds, as sleep_ms does (0 when the time ran out, 1 after
    // wake_sleepers), or until the event is posted (DosPostEventSem below): then 2, at once
    // when it was posted before the call. The event stays posted until DosResetEventSem, so a
    // post is never lost between two waits.
    uint32_t (*wait_event_ms)(uint32_t ms);
};

extern platform_hooks hooks;  // the POSIX versions; a fixture swaps entries and restores them
extern const platform_hooks posix_hooks;  // the POSIX versions, to restore from

// The calls under the agent's names. Each goes through `hooks`.
inline uint32_t DosSleep(uint32_t ms) {
    return hooks.sleep_ms(ms);
}
inline uint32_t DosWaitEventSem(uint32_t ms) {
    return hooks.wait_event_ms(ms);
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

// A pure conversion, not swapped.
uint32_t inet_addr(const char* text);  // network byte order; 0xFFFFFFFF when not dotted

// Signals. `signal` blocks the signal in the calling thread (threads started later inherit the
// mask) and records `handler`; whichever thread next waits in DosSleep, DosWaitEventSem or a
// socket call takes the signal and runs the handler there as a plain call, never in an
// asynchronous context.
void signal(int sig, signal_function handler);

// Ignores sig for the whole process, from now on and in every thread: a signal that means
// nothing to the agent, or whose error number it takes instead (SIGPIPE, SIGXFSZ).
void ignore_signal(int sig);

// Ends every DosSleep in progress and every later one at once: the shutdown's way of waking
// the Monitor Thread from its one-second sleep.
void wake_sleepers();

// The process's one event, which DosWaitEventSem waits for: posted from any thread, a
// signal's handler included (it never blocks), and reset by the one thread that waits. A
// DosSleep does not see it, so the Monitor Thread's ticks cannot take it.
void DosPostEventSem();
void DosResetEventSem();

// Forbids core files for this process: the account key is in its memory, and a dump would
// hold it in the clear. Returns 0, or the error number of the failed setrlimit.
int32_t forbid_core_dumps();

// Asks the system to map the pages of a fresh block of `size` bytes at once, before it is
// filled: one call instead of a page fault for every 4 KiB of a large body. Only a hint; it
// changes no byte, and a system that cannot do it leaves the pages to be faulted in as written.
void prefault(void* block, size_t size);

// The local time of `t` in the 24-character asctime form, without its line end.
void format_asctime(std::time_t t, std::array<char, 32>& out);

}  // namespace platform
