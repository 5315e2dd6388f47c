// The socket layer: sockets that block from the caller's side, the error numbers and the
// cancel. The hosts and services lookups are in lookup_posix.cpp.
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/hooks.h"
#include "platform/plain_mutex.h"
#include "platform/posix.h"

namespace platform {

namespace {

thread_local int32_t last_error = 0;

struct errno_pair {
    int linux_number;
    int32_t bsd_number;
};

// Linux numbers differ from the BSD ones from 35 on, so each is mapped by its name.
// clang-format off
constexpr errno_pair errno_table[] = {
    {EPERM, 1}, {ENOENT, 2}, {ESRCH, 3}, {EINTR, 4}, {EIO, 5}, {ENXIO, 6}, {E2BIG, 7},
    {ENOEXEC, 8}, {EBADF, 9}, {ECHILD, 10}, {EDEADLK, 11}, {ENOMEM, 12}, {EACCES, 13},
    {EFAULT, 14}, {ENOTBLK, 15}, {EBUSY, 16}, {EEXIST, 17}, {EXDEV, 18}, {ENODEV, 19},
    {ENOTDIR, 20}, {EISDIR, 21}, {EINVAL, 22}, {ENFILE, 23}, {EMFILE, 24}, {ENOTTY, 25},
    {ETXTBSY, 26}, {EFBIG, 27}, {ENOSPC, 28}, {ESPIPE, 29}, {EROFS, 30}, {EMLINK, 31},
    {EPIPE, 32}, {EDOM, 33}, {ERANGE, 34}, {EWOULDBLOCK, 35}, {EAGAIN, 35}, {EINPROGRESS, 36},
    {EALREADY, 37}, {ENOTSOCK, 38}, {EDESTADDRREQ, 39}, {EMSGSIZE, 40}, {EPROTOTYPE, 41},
    {ENOPROTOOPT, 42}, {EPROTONOSUPPORT, 43}, {ESOCKTNOSUPPORT, 44}, {EOPNOTSUPP, 45},
    {ENOTSUP, 45}, {EPFNOSUPPORT, 46}, {EAFNOSUPPORT, 47}, {EADDRINUSE, 48},
    {EADDRNOTAVAIL, 49}, {ENETDOWN, 50}, {ENETUNREACH, 51}, {ENETRESET, 52},
    {ECONNABORTED, 53}, {ECONNRESET, 54}, {ENOBUFS, 55}, {EISCONN, 56}, {ENOTCONN, 57},
    {ESHUTDOWN, 58}, {ETOOMANYREFS, 59}, {ETIMEDOUT, 60}, {ECONNREFUSED, 61}, {ELOOP, 62},
    {ENAMETOOLONG, 63}, {EHOSTDOWN, 64}, {EHOSTUNREACH, 65}, {ENOTEMPTY, 66}, {EUSERS, 68},
    {EDQUOT, 69}, {ESTALE, 70}, {EREMOTE, 71}, {ENOLCK, 77}, {ENOSYS, 78},
};
// clang-format on

// The cancel: each blocking call takes a new generation and publishes it with its socket in
// its thread's slot; so_cancel marks only a generation it finds published for its socket. A
// call honours a mark of its own generation alone, so a cancel that comes late, early or for
// another socket never reaches the next call. Each slot has its own eventfd, so one thread's
// draining cannot swallow another's wake-up.
//
// Every word here is 32 bits wide: 32-bit processors have lock-free atomics of that width only
// (a 64-bit one needs libatomic there, which takes a lock, and the after-fork handler writes
// these). A call is published as two words, the socket first and then the generation, and
// withdrawn by its generation alone; so_cancel reads the generation, the socket, and the
// generation again. Generations are never reused while a call is under way, so when both reads
// agree the socket between them is that call's.
constexpr int max_call_slots = 16;

struct call_slot {
    std::atomic<bool> taken{false};
    std::atomic<int> wake_fd{-1};         // created by the first owner, kept for later ones
    std::atomic<uint32_t> generation{0};  // of the call under way; 0: none
    std::atomic<int32_t> socket{-1};      // of the call under way, stored before its generation
    std::atomic<uint32_t> cancelled{0};   // the generation most recently cancelled
    // Set before a cancel writes the eventfd: a call drains it only then, which spares every
    // receive of a long body a system call.
    std::atomic<bool> wake_written{false};
};
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);
std::array<call_slot, max_call_slots> call_slots;
std::atomic<uint32_t> next_generation{0};

// The calling thread's slot, released when the thread ends by a thread-specific key's
// destructor, not a thread_local object's (README: "Rules every file keeps").
thread_local call_slot* owned_slot = nullptr;
pthread_key_t slot_release_key;

void release_slot(void* slot) {
    static_cast<call_slot*>(slot)->taken.store(false);
}

// A forked child must not wake or cancel its parent's calls through shared descriptors; the
// slots of threads that did not come along are free again. Only the forking thread runs here.
// (os_posix.cpp renews the sleepers' wake-up and the signal descriptor the same way.)
void renew_call_slots_after_fork() {
    for (call_slot& slot : call_slots) {
        int old = slot.wake_fd.load();
        if (old >= 0) {
            slot.wake_fd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            close(old);
        }
        if (&slot != owned_slot) {
            slot.generation.store(0);
            slot.taken.store(false);
        }
    }
}

plain_once slots_prepared;
bool slot_key_ready = false;
void prepare_slots() {
    pthread_atfork(nullptr, nullptr, renew_call_slots_after_fork);
    slot_key_ready = pthread_key_create(&slot_release_key, release_slot) == 0;
}

call_slot* own_slot() {
    if (owned_slot != nullptr)
        return owned_slot;
    slots_prepared.run(prepare_slots);
    for (call_slot& slot : call_slots) {
        bool expected = false;
        if (!slot.taken.compare_exchange_strong(expected, true))
            continue;
        if (slot.wake_fd.load() < 0)
            slot.wake_fd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (slot.wake_fd.load() < 0) {
            slot.taken.store(false);
            return nullptr;
        }
        // Should the release fail to register, the slot stays taken after the thread ends:
        // better than calls that the watchdog cannot cancel.
        if (slot_key_ready)
            pthread_setspecific(slot_release_key, &slot);
        owned_slot = &slot;
        return &slot;
    }
    return nullptr;  // more blocking threads than slots: their calls cannot be cancelled
}

void drain(int fd) {
    uint64_t count = 0;
    while (read(fd, &count, sizeof count) > 0) {
    }
}

// Brackets one blocking call: publishes it on construction, withdraws it on destruction.
class blocking_call {
public:
    explicit blocking_call(int32_t s) : slot_(own_slot()) {
        if (slot_ == nullptr)
            return;
        generation_ = next_generation.fetch_add(1) + 1;
        if (generation_ == 0)  // 0 means "no call": skip it when the counter wraps
            generation_ = next_generation.fetch_add(1) + 1;
        slot_->socket.store(s);
        slot_->generation.store(generation_);
        if (slot_->wake_written.exchange(false))
            drain(slot_->wake_fd.load());  // wake-ups meant for earlier calls
    }
    ~blocking_call() {
        if (slot_ != nullptr)
            slot_->generation.store(0);
    }
    blocking_call(const blocking_call&) = delete;
    blocking_call& operator=(const blocking_call&) = delete;

    bool cancelled() const { return slot_ != nullptr && slot_->cancelled.load() == generation_; }

    // Waits until s is ready for events or the call is cancelled. False when cancelled;
    // *failed, when given, tells whether s came ready with an error or a hang-up.
    [[nodiscard]] bool wait(int32_t s, short events, bool* failed = nullptr) const {
        int fd = slot_ == nullptr ? -1 : slot_->wake_fd.load();
        for (;;) {
            if (cancelled())
                return false;
            int ready = wait_for(s, events, fd, -1);
            if ((ready & wait_ready_extra) && slot_ != nullptr) {
                slot_->wake_written.store(false);
                drain(fd);  // then look again whether the cancel is this call's
            }
            if (failed != nullptr)
                *failed = (ready & wait_ready_failed) != 0;
            if (ready & wait_ready_fd)
                return !cancelled();
        }
    }

private:
    call_slot* slot_ = nullptr;
    uint32_t generation_ = 0;
};

// The sockets whose connect completed in the background, by descriptor: the kernel leaves
// them "connecting" until connect is called once more, which would then succeed again. A
// later connect on one of them fails with EISCONN here instead, as on a blocking socket,
// without that call. Cleared when the descriptor is made a socket or closed.
constexpr int marked_sockets = 1024;
std::array<std::atomic<uint32_t>, marked_sockets / 32> connected_marks{};

bool mark_connected(int32_t s, bool connected) {
    if (s < 0 || s >= marked_sockets)
        return false;
    const uint32_t bit = uint32_t{1} << (s % 32);
    std::atomic<uint32_t>& word = connected_marks[static_cast<size_t>(s / 32)];
    if (connected)
        word.fetch_or(bit);
    else
        word.fetch_and(~bit);
    return true;
}

bool marked_connected(int32_t s) {
    return s >= 0 && s < marked_sockets &&
           (connected_marks[static_cast<size_t>(s / 32)].load() & (uint32_t{1} << (s % 32))) != 0;
}

}  // namespace

void set_sock_error(int linux_number) {
    last_error = bsd_error_number(linux_number);
}

int32_t bsd_error_number(int linux_number) {
    for (const errno_pair& pair : errno_table) {
        if (pair.linux_number == linux_number)
            return 10000 + pair.bsd_number;
    }
    return 11000 + linux_number;
}

int32_t posix_sock_init() {
    // Probe what every blocking call needs: a cancel descriptor for this thread.
    if (own_slot() == nullptr) {
        set_sock_error(errno == 0 ? ENOBUFS : errno);
        return -1;
    }
    return 0;
}

int32_t posix_socket(int32_t domain, int32_t type, int32_t protocol) {
    int s = ::socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (s < 0) {
        set_sock_error(errno);
        return -1;
    }
    (void)mark_connected(s, false);
    return s;
}

int32_t posix_connect(int32_t s, const sockaddr_in* addr, int32_t len) {
    if (len < 0) {
        set_sock_error(EINVAL);
        return -1;
    }
    if (marked_connected(s)) {
        set_sock_error(EISCONN);
        return -1;
    }
    blocking_call call(s);
    if (call.cancelled()) {
        set_sock_error(EINTR);
        return -1;
    }
    if (::connect(s, reinterpret_cast<const sockaddr*>(addr), static_cast<socklen_t>(len)) == 0)
        return 0;
    if (errno != EINPROGRESS) {
        set_sock_error(errno);
        return -1;
    }
    bool failed = false;
    if (!call.wait(s, POLLOUT, &failed)) {
        set_sock_error(EINTR);
        return -1;
    }
    // Writable with no error or hang-up: connected, and the mark stands in for the connect
    // that would move the socket to connected. Otherwise SO_ERROR says why.
    if (!failed && mark_connected(s, true))
        return 0;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error != 0) {
        set_sock_error(error);
        return -1;
    }
    // Connecting again moves the socket to connected, so a later connect fails with EISCONN
    // as on a blocking socket.
    if (::connect(s, reinterpret_cast<const sockaddr*>(addr), static_cast<socklen_t>(len)) != 0 &&
        errno != EISCONN) {
        set_sock_error(errno);
        return -1;
    }
    return 0;
}

namespace {

// One send or receive that blocks from the caller's side: the non-blocking call is tried, and
// while it would block the thread waits for the socket, a signal or a cancel of this call.
template <typename Transfer>
int32_t transfer_blocking(int32_t s, int32_t len, short events, Transfer transfer) {
    if (len < 0) {
        set_sock_error(EINVAL);
        return -1;
    }
    blocking_call call(s);
    for (;;) {
        if (call.cancelled()) {
            set_sock_error(EINTR);
            return -1;
        }
        const ssize_t done = transfer(static_cast<size_t>(len));
        if (done >= 0)
            return static_cast<int32_t>(done);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            set_sock_error(errno);
            return -1;
        }
        if (!call.wait(s, events)) {
            set_sock_error(EINTR);
            return -1;
        }
    }
}

}  // namespace

int32_t posix_send(int32_t s, const char* data, int32_t len, int32_t flags) {
    // MSG_NOSIGNAL: a peer that has gone gives an error number, never SIGPIPE.
    return transfer_blocking(s, len, POLLOUT,
                             [&](size_t n) { return ::send(s, data, n, flags | MSG_NOSIGNAL); });
}

int32_t posix_recv(int32_t s, unsigned char* data, int32_t len, int32_t flags) {
    return transfer_blocking(s, len, POLLIN, [&](size_t n) { return ::recv(s, data, n, flags); });
}

int32_t posix_soclose(int32_t s) {
    (void)mark_connected(s, false);
    if (::close(s) != 0) {
        set_sock_error(errno);
        return -1;
    }
    return 0;
}

int32_t posix_so_cancel(int32_t s) {
    if (s < 0) {
        set_sock_error(ENOTSOCK);
        return -1;
    }
    for (call_slot& slot : call_slots) {
        const uint32_t generation = slot.generation.load();
        const int32_t socket = slot.socket.load();
        if (generation == 0 || socket != s || slot.generation.load() != generation)
            continue;  // nothing in progress on s here: nothing to cancel, now or later
        // Raise the mark only: a slower cancel of an older call must not undo a newer one.
        uint32_t marked = slot.cancelled.load();
        while (static_cast<int32_t>(generation - marked) > 0 &&
               !slot.cancelled.compare_exchange_weak(marked, generation)) {
        }
        slot.wake_written.store(true);
        uint64_t one = 1;
        if (write(slot.wake_fd.load(), &one, sizeof one) < 0) {
            // Full counter: a wake-up is pending already.
        }
    }
    return 0;
}

int32_t posix_sock_errno() {
    return last_error;
}

uint32_t inet_addr(const char* text) {
    if (text == nullptr)
        return 0xFFFFFFFFu;
    return ::inet_addr(text);
}

}  // namespace platform
