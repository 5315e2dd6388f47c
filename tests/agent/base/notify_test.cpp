// What the agent tells a service manager, received on a socket of the test's own.

#include "agent/base/notify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "agent/base/state.h"
#include "agent/base/text.h"
#include "tests/support/notify_listener.h"
#include "tests/support/scratch.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

class notify_test : public testing::Test {
protected:
    notify_test() : manager(dir.path() + "/notify") {
        setenv("NOTIFY_SOCKET", manager.address().c_str(), 1);
        notify_start();
    }
    ~notify_test() override {
        unsetenv("NOTIFY_SOCKET");
        notify_start();  // closes the socket: later suites run untold
    }

    // The datagrams that arrived since the last call.
    std::vector<std::string> received() {
        manager.drain();
        std::vector<std::string> all = manager.messages();
        all.erase(all.begin(), all.begin() + long(seen));
        seen = manager.messages().size();
        return all;
    }

    scratch_dir dir;
    log_capture log{0};
    notify_listener manager;
    size_t seen = 0;
};

TEST_F(notify_test, tells_readiness_each_pause_and_the_stop) {
    copy_cut(agent.account_key, "Zq7-secret");
    notify_ready();
    notify_pausing(60'000);  // the echo server gave nothing
    notify_pause_over();
    EXPECT_THAT(received(),
                ElementsAre("READY=1\nSTATUS=Checking the address",
                            "STATUS=Pausing 60 seconds: the echo server gave no address",
                            "STATUS=Checking the address"));

    copy_cut(agent.current_ip, "198.51.100.23");
    notify_pausing(6 * 3'600'000);  // unchanged: no update was sent
    notify_update_result(414);
    notify_pausing(60'000);
    notify_update_result(0);
    notify_pausing(300'000, "no answer from the update server");
    notify_update_result(200);
    notify_pausing(int64_t{1193} * 3'600'000);
    notify_pausing(3'600'000);
    notify_stopping(8);
    EXPECT_THAT(
        received(),
        ElementsAre("STATUS=Pausing 6 hours; address 198.51.100.23, unchanged",
                    "STATUS=Pausing 60 seconds; address 198.51.100.23, last update result 414",
                    "STATUS=Pausing 5 minutes: no answer from the update server",
                    "STATUS=Pausing 1193 hours; address 198.51.100.23, last update result 200",
                    "STATUS=Pausing 1 hour; address 198.51.100.23, last update result 200",
                    "STOPPING=1\nSTATUS=Stopping, exit status 8"));
    for (const std::string& m : manager.messages()) EXPECT_THAT(m, testing::Not(HasSubstr("Zq7")));
}

// With a list of echo servers the status names the one that gave the address.
TEST_F(notify_test, names_the_echo_server_that_gave_the_address) {
    agent.echo_servers.count = 2;
    copy_cut(agent.echo_servers.names[0], "checkip.a.example");
    copy_cut(agent.echo_servers.names[1], "checkip.b.example");
    notify_pausing(60'000);
    copy_cut(agent.current_ip, "198.51.100.23");
    agent.address_source = 1;
    notify_update_result(304);
    notify_pausing(6 * 3'600'000);
    notify_pause_over();
    EXPECT_THAT(received(),
                ElementsAre("STATUS=Pausing 60 seconds: no echo server gave an address",
                            "STATUS=Pausing 6 hours; address 198.51.100.23 from "
                            "checkip.b.example, last update result 304",
                            "STATUS=Checking the address"));
}

// The keep-alive vouches for the main thread only where it cannot be stuck for good.
TEST_F(notify_test, the_keep_alive_goes_only_in_a_pause_or_a_watched_call) {
    agent.watchdog_seconds = 0;
    notify_keep_alive();  // between calls: a name lookup, say
    EXPECT_THAT(received(), IsEmpty());

    agent.watchdog_seconds = 30;  // a connect, send or receive under the 30-second watch
    notify_keep_alive();
    agent.watchdog_seconds = 0;
    EXPECT_THAT(received(), ElementsAre("WATCHDOG=1"));

    notify_pausing(60'000);
    (void)received();
    notify_keep_alive();
    notify_keep_alive();
    EXPECT_THAT(received(), ElementsAre("WATCHDOG=1", "WATCHDOG=1"));

    notify_pause_over();
    (void)received();
    notify_keep_alive();
    EXPECT_THAT(received(), IsEmpty());
}

TEST(notify_unset, without_a_manager_nothing_is_sent_and_nothing_logged) {
    scratch_dir dir;
    log_capture log{2};
    unsetenv("NOTIFY_SOCKET");
    notify_start();
    notify_ready();
    notify_pausing(1000);
    notify_keep_alive();
    notify_pause_over();
    notify_stopping(0);
    EXPECT_EQ("", log.text());
}

TEST(notify_unusable, an_address_that_names_no_socket_gets_a_warning) {
    scratch_dir dir;
    log_capture log{0};
    setenv("NOTIFY_SOCKET", "run/systemd/notify", 1);
    notify_start();
    unsetenv("NOTIFY_SOCKET");
    notify_start();
    EXPECT_THAT(
        log.text(),
        HasSubstr(
            " ** WARNING - NOTIFY_SOCKET \"run/systemd/notify\" is no socket address; the service manager is not told.\n"));
    // The environment's text reaches the console without its control bytes.
    setenv("NOTIFY_SOCKET", "x\x1b]0;owned\x07\x9b" "2J", 1);
    notify_start();
    unsetenv("NOTIFY_SOCKET");
    EXPECT_THAT(log.text(), HasSubstr(" ** WARNING - NOTIFY_SOCKET \"x.]0;owned..2J\" is no socket"));
}

}  // namespace
