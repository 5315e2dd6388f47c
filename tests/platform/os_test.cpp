#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/hooks.h"
#include "platform/posix.h"
#include "tests/support/child_program.h"

namespace {

int64_t elapsed_ms(const timespec& since) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t{now.tv_sec} - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

// True when fd becomes readable within limit_ms.
bool readable_within(int fd, int limit_ms) {
    pollfd one{fd, POLLIN, 0};
    return poll(&one, 1, limit_ms) == 1;
}

}  // namespace

TEST(os_sleep, sleeps_the_whole_time_and_reports_a_full_sleep) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    EXPECT_EQ(0u, platform::posix_sleep_ms(40));
    EXPECT_GE(elapsed_ms(start), 40);
    EXPECT_EQ(0u, platform::posix_sleep_ms(0));
}

// Short waits show a deadline that falls short: a time left rounded down to whole
// milliseconds, or a deadline counted from a truncated clock, ends a wait up to a millisecond
// early, which for a 1 ms wait is most of the time.
TEST(os_sleep, no_wait_ends_before_its_time_by_the_monotonic_clock) {
    const auto elapsed_ns = [](const timespec& since) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (int64_t{now.tv_sec} - since.tv_sec) * 1'000'000'000 + (now.tv_nsec - since.tv_nsec);
    };
    for (uint32_t ms : {1u, 2u, 3u}) {
        for (int i = 0; i < 20; ++i) {
            SCOPED_TRACE(testing::Message() << ms << " ms, try " << i);
            timespec start{};
            clock_gettime(CLOCK_MONOTONIC, &start);
            EXPECT_EQ(0u, platform::posix_sleep_ms(ms));
            EXPECT_GE(elapsed_ns(start), int64_t{ms} * 1'000'000);
            clock_gettime(CLOCK_MONOTONIC, &start);
            EXPECT_EQ(0, platform::wait_for(-1, 0, -1, int(ms)));
            EXPECT_GE(elapsed_ns(start), int64_t{ms} * 1'000'000);
        }
    }
}

// The wake-up is never drained, so it is tried in a child. The sleeper uses the largest count:
// one that were cut to a negative poll time or a past deadline would end at once with 0.
TEST(os_sleep, wake_sleepers_ends_the_sleep_in_progress_and_every_later_one) {
    child_program child([](int) {
        int started[2];
        int finished[2];
        if (pipe(started) != 0 || pipe(finished) != 0)
            return 90;
        struct sleeper_pipes {
            int started;
            int finished;
        } pipes{started[1], finished[1]};
        int32_t tid = platform::posix_start_thread(
            [](void* arg) {
                auto* p = static_cast<sleeper_pipes*>(arg);
                char mark = 's';
                if (write(p->started, &mark, 1) != 1)
                    return;
                char result = static_cast<char>('0' + platform::posix_sleep_ms(UINT32_MAX));
                if (write(p->finished, &result, 1) != 1)
                    return;
            },
            &pipes, 32678);
        if (tid < 0 || !readable_within(started[0], 10000))
            return 91;
        if (readable_within(finished[0], 100))
            return 92;  // the longest sleep ended by itself
        platform::wake_sleepers();
        char result = 0;
        if (!readable_within(finished[0], 10000) || read(finished[0], &result, 1) != 1)
            return 93;
        if (result != '1')
            return 94;
        if (platform::posix_wait_thread(tid) != 0)
            return 95;
        if (platform::posix_sleep_ms(UINT32_MAX) != 1)
            return 96;
        return 0;
    });
    ASSERT_TRUE(child.start());
    EXPECT_EQ(0, child.wait(std::chrono::seconds(10)).status);
}

TEST(os_thread, runs_on_a_page_rounded_stack_of_at_least_the_size_asked) {
    struct probe {
        std::atomic<int> ran{0};
        size_t stack_size = 0;
    } seen;
    int32_t tid = platform::posix_start_thread(
        [](void* arg) {
            auto* p = static_cast<probe*>(arg);
            pthread_attr_t attr;
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                pthread_attr_getstacksize(&attr, &p->stack_size);
                pthread_attr_destroy(&attr);
            }
            p->ran = 1;
        },
        &seen, 32678);
    ASSERT_GE(tid, 0);
    EXPECT_EQ(0, platform::posix_wait_thread(tid));
    EXPECT_EQ(1, seen.ran.load());
    EXPECT_GE(seen.stack_size, 32678u);
    EXPECT_EQ(0u, seen.stack_size % static_cast<size_t>(sysconf(_SC_PAGESIZE)));
}

TEST(os_thread, waiting_for_an_unknown_or_finished_thread_gives_an_error_number) {
    int32_t tid = platform::posix_start_thread([](void*) {}, nullptr, 32678);
    ASSERT_GE(tid, 0);
    EXPECT_EQ(0, platform::posix_wait_thread(tid));
    EXPECT_NE(0, platform::posix_wait_thread(tid));
    EXPECT_NE(0, platform::posix_wait_thread(-1));
    EXPECT_NE(0, platform::posix_wait_thread(1000000));
}

// Identities are reused once waited for, so a long-running process never runs out of them.
TEST(os_thread, identities_are_reused_after_the_wait) {
    std::atomic<int> runs{0};
    for (int i = 0; i < 100; ++i) {
        int32_t tid = platform::posix_start_thread(
            [](void* arg) { static_cast<std::atomic<int>*>(arg)->fetch_add(1); }, &runs, 32678);
        ASSERT_GE(tid, 0) << "start " << i;
        ASSERT_EQ(0, platform::posix_wait_thread(tid));
    }
    EXPECT_EQ(100, runs.load());
}

// Each signal the agent takes, sent from outside to a child that sleeps: the recorded handler
// runs as a plain call inside the sleep, on the sleeping thread.
namespace {
std::atomic<bool> in_sleep{false};
pthread_t sleeping_thread;
void exit_if_taken_in_sleep(int sig) {
    bool here = in_sleep.load() && pthread_equal(pthread_self(), sleeping_thread);
    _exit(here ? 100 + sig : 3);
}
}  // namespace

TEST(os_signal, a_signal_during_a_sleep_runs_its_handler_in_that_thread) {
    for (int sig : {SIGABRT, SIGQUIT, SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        child_program child([](int ready_fd) {
            for (int each : {SIGABRT, SIGQUIT, SIGINT, SIGTERM})
                platform::signal(each, exit_if_taken_in_sleep);
            sleeping_thread = pthread_self();
            in_sleep = true;
            child_program::report_ready(ready_fd);
            platform::posix_sleep_ms(20000);
            return 2;  // the signal never arrived
        });
        ASSERT_TRUE(child.start());
        ASSERT_TRUE(child.wait_ready());
        child.send_signal(sig);
        EXPECT_EQ(100 + sig, child.wait(std::chrono::seconds(10)).status);
    }
}

// While the main thread is held where the layer does not wait (a name lookup through the
// system's resolver), the Monitor Thread's one-second sleep takes the signal.
TEST(os_signal, the_other_threads_sleep_takes_it_while_the_main_thread_is_held_elsewhere) {
    child_program child([](int ready_fd) {
        platform::signal(SIGTERM, exit_if_taken_in_sleep);
        int32_t tid = platform::posix_start_thread(
            [](void* ready) {
                sleeping_thread = pthread_self();
                in_sleep = true;
                child_program::report_ready(*static_cast<int*>(ready));
                for (int i = 0; i < 20; ++i) platform::posix_sleep_ms(1000);
            },
            &ready_fd, 32678);
        if (tid < 0)
            return 4;
        int never[2];
        if (pipe(never) != 0)
            return 5;
        pollfd held{never[0], POLLIN, 0};
        poll(&held, 1, 20000);  // signals stay blocked here: only the sleeper can take one
        return 2;
    });
    ASSERT_TRUE(child.start());
    ASSERT_TRUE(child.wait_ready());
    child.send_signal(SIGTERM);
    EXPECT_EQ(100 + SIGTERM, child.wait(std::chrono::seconds(10)).status);
}

// A console that is a pipe whose reader has ended must not kill the agent: the write fails and
// the agent goes on with its log.
TEST(os_signal, an_ignored_sigpipe_makes_a_reader_that_has_gone_an_error) {
    platform::ignore_signal(SIGPIPE);
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    close(ends[0]);
    errno = 0;
    EXPECT_EQ(-1, write(ends[1], "x", 1));
    EXPECT_EQ(EPIPE, errno);
    close(ends[1]);
}

// The event ends a wait for it, from another thread or posted before; it stays posted until
// reset, and a plain sleep (the Monitor Thread's) never sees it.
TEST(os_event, a_post_ends_the_wait_and_stays_until_reset_and_sleeps_ignore_it) {
    platform::DosResetEventSem();
    EXPECT_EQ(0u, platform::posix_wait_event_ms(10));
    std::atomic<bool> waiting{false};
    pthread_t poster{};
    ASSERT_EQ(0, pthread_create(
                     &poster, nullptr,
                     [](void* flag) -> void* {
                         while (!static_cast<std::atomic<bool>*>(flag)->load()) sched_yield();
                         platform::DosPostEventSem();
                         return nullptr;
                     },
                     &waiting));
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    waiting = true;
    EXPECT_EQ(2u, platform::posix_wait_event_ms(20000));
    EXPECT_LT(elapsed_ms(start), 10000);
    pthread_join(poster, nullptr);
    EXPECT_EQ(2u, platform::posix_wait_event_ms(20000));  // still posted
    EXPECT_EQ(0u, platform::posix_sleep_ms(5));
    platform::DosResetEventSem();
    EXPECT_EQ(0u, platform::posix_wait_event_ms(5));
}
