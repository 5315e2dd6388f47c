#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>  // std::lock_guard

#include "platform/hooks.h"
#include "platform/plain_mutex.h"
#include "platform/posix.h"

namespace platform {

namespace {

// Signals are never delivered asynchronously: they stay blocked and queue on one signalfd,
// which every wait of the layer polls, so a handler runs as a plain call in the thread that
// read the signal.
constexpr int max_signal = 64;
std::array<std::atomic<signal_function>, max_signal + 1> handlers{};
std::atomic<int> signal_fd{-1};
plain_mutex mask_lock;  // around signal_mask and the signalfd's creation
sigset_t signal_mask;

// Never drained: once written, every sleep in progress and every later one ends at once.
std::atomic<int> wake_descriptor{-1};
// The event of DosPostEventSem: readable while posted, drained by DosResetEventSem.
std::atomic<int> event_descriptor{-1};

// A forked child shares its parent's open descriptors: its own wake-up and its own signal
// mask must not reach the parent, so it takes fresh ones. Only the forking thread runs here.
// (sock_posix.cpp renews the cancel slots' descriptors the same way.)
void renew_wake_and_signal_after_fork() {
    int old_wake = wake_descriptor.load();
    if (old_wake >= 0) {
        wake_descriptor.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        close(old_wake);
    }
    int old_event = event_descriptor.load();
    if (old_event >= 0) {
        event_descriptor.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        close(old_event);
    }
    int old_signal = signal_fd.load();
    if (old_signal >= 0) {
        signal_fd.store(signalfd(-1, &signal_mask, SFD_NONBLOCK | SFD_CLOEXEC));
        close(old_signal);
    }
}

// plain_once, not a guarded static (README: "Rules every file keeps").
constinit plain_once fork_hook_registered;
void register_fork_hook() {
    pthread_atfork(nullptr, nullptr, renew_wake_and_signal_after_fork);
}
void renew_on_fork() {
    fork_hook_registered.run(register_fork_hook);
}

constinit plain_once wake_created;
void create_wake_descriptor() {
    renew_on_fork();
    wake_descriptor.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}
int wake_fd() {
    wake_created.run(create_wake_descriptor);
    return wake_descriptor.load();
}

constinit plain_once event_created;
void create_event_descriptor() {
    renew_on_fork();
    event_descriptor.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}
int event_fd() {
    event_created.run(create_event_descriptor);
    return event_descriptor.load();
}

// The waits count their deadlines in nanoseconds on the real clock and give poll whole
// milliseconds rounded up, so no wait ends before its time: a deadline kept in truncated
// milliseconds could fall up to 1 ms short. They bypass the monotonic_ms hook on purpose: poll
// waits real time, and a clock that a test fakes (or jumps) must not make a wait end at once
// or never.
constexpr int64_t ns_per_ms = 1'000'000;

int poll_ms_until(int64_t deadline_ns) {
    const int64_t left = deadline_ns - posix_monotonic_ns();
    if (left <= 0)
        return 0;
    const int64_t ms = (left + ns_per_ms - 1) / ns_per_ms;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Reads one pending signal, if this thread wins it, and runs its handler here.
void take_signal(int fd) {
    signalfd_siginfo info{};
    ssize_t got = read(fd, &info, sizeof info);
    if (got != static_cast<ssize_t>(sizeof info))
        return;  // the other thread took it first (EAGAIN), or nothing was there
    int sig = static_cast<int>(info.ssi_signo);
    if (sig <= 0 || sig > max_signal)
        return;
    signal_function handler = handlers[static_cast<size_t>(sig)].load();
    if (handler != nullptr)
        handler(sig);
}

// The table of started threads: a small identity indexes it, so nothing is allocated per
// thread and an unknown identity is told apart from a joinable one.
constexpr int32_t max_threads = 16;
constexpr int slot_free = 0;
constexpr int slot_starting = 1;
constexpr int slot_running = 2;
constexpr int slot_joining = 3;

struct thread_slot {
    std::atomic<int> state{slot_free};
    pthread_t handle{};
    thread_function fn = nullptr;
    void* arg = nullptr;
};
std::array<thread_slot, max_threads> threads;

void* run_thread(void* slot_pointer) {
    auto* slot = static_cast<thread_slot*>(slot_pointer);
    slot->fn(slot->arg);
    return nullptr;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
constexpr bool sanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool sanitized = false;
#endif

size_t stack_bytes(uint32_t requested) {
    size_t size = requested;
    if (sanitized) {
        // Instrumented frames are several times larger: 32678 bytes would overflow.
        constexpr size_t sanitizer_floor = size_t{1} << 20;
        if (size < sanitizer_floor)
            size = sanitizer_floor;
    }
    long minimum = sysconf(_SC_THREAD_STACK_MIN);
    if (minimum < PTHREAD_STACK_MIN)
        minimum = PTHREAD_STACK_MIN;
    if (size < static_cast<size_t>(minimum))
        size = static_cast<size_t>(minimum);
    long page = sysconf(_SC_PAGESIZE);
    size_t page_size = page > 0 ? static_cast<size_t>(page) : 4096;
    return (size + page_size - 1) / page_size * page_size;
}

}  // namespace

int wait_for(int fd, short events, int extra_fd, int timeout_ms) {
    const int64_t deadline =
        timeout_ms < 0 ? 0 : posix_monotonic_ns() + int64_t{timeout_ms} * ns_per_ms;
    for (;;) {
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        int fd_index = -1;
        int extra_index = -1;
        int signal_index = -1;
        if (fd >= 0) {
            fd_index = static_cast<int>(count);
            fds[count++] = pollfd{fd, events, 0};
        }
        if (extra_fd >= 0) {
            extra_index = static_cast<int>(count);
            fds[count++] = pollfd{extra_fd, POLLIN, 0};
        }
        int sig_fd = signal_fd.load();
        if (sig_fd >= 0) {
            signal_index = static_cast<int>(count);
            fds[count++] = pollfd{sig_fd, POLLIN, 0};
        }
        const int wait_ms = timeout_ms < 0 ? -1 : poll_ms_until(deadline);
        int ready = poll(fds.data(), count, wait_ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // A poll that cannot run (no memory for it, say) must not turn a caller's loop
            // into a busy one: rest a little, as the wait would have, before reporting.
            const int rest_ms = wait_ms < 0 || wait_ms > 100 ? 100 : wait_ms;
            timespec rest{0, long{rest_ms} * 1000000L};
            nanosleep(&rest, nullptr);
            return 0;
        }
        int result = 0;
        if (fd_index >= 0 && fds[static_cast<size_t>(fd_index)].revents != 0)
            result |= wait_ready_fd;
        if (fd_index >= 0 &&
            (fds[static_cast<size_t>(fd_index)].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            result |= wait_ready_failed;
        if (extra_index >= 0 && fds[static_cast<size_t>(extra_index)].revents != 0)
            result |= wait_ready_extra;
        if (signal_index >= 0 && fds[static_cast<size_t>(signal_index)].revents != 0)
            take_signal(sig_fd);  // the agent's handler does not return
        if (result != 0)
            return result;
        if (timeout_ms >= 0 && posix_monotonic_ns() >= deadline)
            return 0;
        // Only a signal came (whose handler returned) or another thread took it: wait on.
    }
}

namespace {

void change_signals(std::span<const taken_signal> taken, int how) {
    sigset_t set;
    sigemptyset(&set);
    for (const taken_signal& each : taken) sigaddset(&set, each.sig);
    pthread_sigmask(how, &set, nullptr);
}

}  // namespace

void block_signals(std::span<const taken_signal> taken) {
    change_signals(taken, SIG_BLOCK);
}

void unblock_signals(std::span<const taken_signal> taken) {
    change_signals(taken, SIG_UNBLOCK);
}

void take_signals(std::span<const taken_signal> taken) {
    renew_on_fork();
    std::lock_guard<plain_mutex> hold(mask_lock);
    for (const taken_signal& each : taken) {
        if (each.sig <= 0 || each.sig > max_signal)
            continue;
        handlers[static_cast<size_t>(each.sig)].store(each.handler);
        sigaddset(&signal_mask, each.sig);  // the mask starts empty: all zero, as sigemptyset
    }
    // signalfd on an existing descriptor changes its mask in place, so a thread polling it
    // keeps a valid descriptor.
    int fd = signalfd(signal_fd.load(), &signal_mask, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd >= 0)
        signal_fd.store(fd);
}

void ignore_signal(int sig) {
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    (void)sigaction(sig, &ignored, nullptr);
}

int32_t forbid_core_dumps() {
    const rlimit none{0, 0};
    return setrlimit(RLIMIT_CORE, &none) == 0 ? 0 : errno;
}

void prefault(void* block, size_t size) {
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t start = uintptr_t(block) & ~(page - 1);
    (void)madvise(reinterpret_cast<void*>(start), uintptr_t(block) + size - start,
                  MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)size;
#endif
}

void wake_sleepers() {
    uint64_t one = 1;
    if (write(wake_fd(), &one, sizeof one) < 0) {
        // The counter is never drained, so it can only fail when it is already set.
    }
}

void DosPostEventSem() {
    uint64_t one = 1;
    if (write(event_fd(), &one, sizeof one) < 0) {
        // Only a counter at its limit refuses, and that one is posted already.
    }
}

void DosResetEventSem() {
    // A descriptor that is made only now holds no post: a post that meets its making is as
    // one after this reset.
    const bool made_now = event_descriptor.load() < 0;
    const int fd = event_fd();
    if (made_now)
        return;
    uint64_t count = 0;
    if (read(fd, &count, sizeof count) < 0) {
        // EAGAIN: it was not posted.
    }
}

namespace {

// A sleep that ends early with 1 after wake_sleepers, and, when event is not -1, with 2 while
// that descriptor is readable.
uint32_t sleep_watching(uint32_t ms, int event) {
    const int64_t deadline = posix_monotonic_ns() + int64_t{ms} * ns_per_ms;
    const int fd = wake_fd();
    for (;;) {
        // Even a sleep of 0 looks once at the wake-up and the signals.
        const int chunk = poll_ms_until(deadline);
        const int ready = wait_for(event, POLLIN, fd, chunk);
        if (ready & wait_ready_extra)
            return 1;
        if (ready & wait_ready_fd)
            return 2;
        // Read the clock rather than go round again: a wait that ran its whole time would
        // otherwise cost the Monitor Thread's every tick a second, empty poll.
        if (posix_monotonic_ns() >= deadline)
            return 0;
    }
}

}  // namespace

uint32_t posix_sleep_ms(uint32_t ms) {
    return sleep_watching(ms, -1);
}

uint32_t posix_wait_event_ms(uint32_t ms) {
    return sleep_watching(ms, event_fd());
}

int32_t posix_start_thread(thread_function fn, void* arg, uint32_t stack_size) {
    if (fn == nullptr)
        return -1;
    for (int32_t tid = 0; tid < max_threads; ++tid) {
        thread_slot& slot = threads[static_cast<size_t>(tid)];
        int expected = slot_free;
        if (!slot.state.compare_exchange_strong(expected, slot_starting))
            continue;
        slot.fn = fn;
        slot.arg = arg;
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) {
            slot.state.store(slot_free);
            return -1;
        }
        int error = pthread_attr_setstacksize(&attr, stack_bytes(stack_size));
        pthread_t handle{};
        if (error == 0)
            error = pthread_create(&handle, &attr, run_thread, &slot);
        pthread_attr_destroy(&attr);
        if (error != 0) {
            slot.state.store(slot_free);
            return -1;
        }
        slot.handle = handle;
        slot.state.store(slot_running);
        return tid;
    }
    return -1;
}

int32_t posix_wait_thread(int32_t tid) {
    if (tid < 0 || tid >= max_threads)
        return ESRCH;
    thread_slot& slot = threads[static_cast<size_t>(tid)];
    int expected = slot_running;
    if (!slot.state.compare_exchange_strong(expected, slot_joining))
        return ESRCH;  // never started, being started, or already waited for
    int error = pthread_join(slot.handle, nullptr);
    // A failed join (a thread waiting for itself) leaves the thread running and waitable.
    slot.state.store(error == 0 ? slot_free : slot_running);
    return error;
}

}  // namespace platform
