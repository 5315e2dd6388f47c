// The real agent binary against korvane-sim playing several echo servers, told apart by the
// Host line: the next server when one gives no address, a second opinion before a change is
// sent, and the folder's own list in CHECKIP.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/e2e_fixture.h"
#include "tests/support/log_texts.h"

namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

const std::string other = "203.0.113.66";
const std::string key = "Zq7-k3y";

std::string account_ini(int period, const std::string& checkip) {
    return "QELNAME: home.qel.example\nEMAIL: me@mail.example\nQELKEY: " + key +
           "\nPERIOD: " + std::to_string(period) + "\nCHECKIP: " + checkip + "\n";
}

// The echo requests the simulator logged, by the name in their Host line.
std::vector<std::string> echo_hosts(const std::string& sim_log) {
    std::vector<std::string> hosts;
    bool in_echo = false;
    for (const std::string& line : log_lines(sim_log)) {
        if (line.rfind("--- request ", 0) == 0)
            in_echo = line.find("(echo)") != std::string::npos;
        else if (in_echo && line.rfind("Host: ", 0) == 0)
            hosts.push_back(line.substr(6));
    }
    return hosts;
}

class echo_list_test : public e2e_fixture {
protected:
    echo_list_test() : e2e_fixture(key) {}

    // The simulator playing the servers of plays (NAME=WHAT), every name on loopback.
    void start_servers(const std::vector<std::string>& plays) {
        std::vector<std::string> args;
        for (const std::string& play : plays) args.insert(args.end(), {"--echo", play});
        start_sim(args, "127.0.0.1 checkip.a checkip.b checkip.c " + echo_name + " " + update_name);
    }

    std::vector<std::string> logged() const { return log_texts(dir.read("KORVANE.LOG")); }
};

// A dead first server costs one failed exchange: the second gives the address in the same
// pass, and the next pass begins with it.
TEST_F(echo_list_test, a_dead_first_server_is_passed_over_once_for_the_next) {
    start_servers({"checkip.a=dead"});
    dir.write("KORVANE.INI", account_ini(1, "checkip.a checkip.b"));
    child_program korvane(dir.path(), environment());
    ASSERT_TRUE(korvane.start());
    ASSERT_TRUE(korvane.wait_for_file("ACCEPTED.TXT", address, run_deadline)) << korvane.console();
    korvane.send_signal(SIGUSR1);  // the next pass now, not in an hour
    ASSERT_TRUE(korvane.wait_for_file("sim.log", "--- request 4 (echo)", run_deadline));
    korvane.send_signal(SIGTERM);
    EXPECT_EQ(8, korvane.wait(5s).status);

    const std::string sim_log = sim->stop();
    EXPECT_THAT(echo_hosts(sim_log), ElementsAre("checkip.a", "checkip.b", "checkip.b"));
    EXPECT_EQ(1u, update_requests(sim_log).size());
    const std::vector<std::string> lines = logged();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_THAT(
        std::vector<std::string>(lines.begin(), lines.begin() + 5),
        ElementsAre(banner, "** WARNING - Echo server checkip.a gave no address; asking checkip.b.",
                    "IP Address = " + address,
                    "** WARNING - No second opinion on " + address +
                        " from checkip.b: checkip.a gave no address.",
                    "200"));
}

// Every server without an address (one dead, one with an error page that shows an address):
// the 60-second pause, and no update.
TEST_F(echo_list_test, no_address_from_any_server_pauses_60_seconds) {
    start_servers({"checkip.a=dead", "checkip.b=error"});
    dir.write("KORVANE.INI", account_ini(0, "checkip.a checkip.b"));
    child_program korvane(dir.path(), environment());
    ASSERT_TRUE(korvane.start());
    ASSERT_TRUE(
        korvane.signal_when("** WARNING - No echo server gave an address", SIGTERM, run_deadline))
        << korvane.console();
    EXPECT_EQ(8, korvane.wait(5s).status);

    EXPECT_THAT(
        logged(),
        ElementsAre(banner, "** WARNING - Echo server checkip.a gave no address; asking checkip.b.",
                    "** WARNING - Echo server answered status 503; no address taken from its page.",
                    "** WARNING - No echo server gave an address; retry in 60 seconds.",
                    "CTRL/C typed.", "Program Shutdown"));
    EXPECT_TRUE(update_requests(sim->stop()).empty());
}

// A first server that shows another address cannot publish it while the second disagrees:
// two passes without an update, each ended early by SIGUSR1; at the third the first in the
// list decides.
TEST_F(echo_list_test, disagreeing_servers_send_nothing_until_the_third_pass) {
    start_servers({"checkip.a=" + other});
    dir.write("KORVANE.INI", account_ini(0, "checkip.a checkip.b"));
    child_program korvane(dir.path(), environment());
    ASSERT_TRUE(korvane.start());
    ASSERT_TRUE(korvane.wait_for("** WARNING - Echo servers disagree", run_deadline))
        << korvane.console();
    korvane.send_signal(SIGUSR1);
    // A check asked for during a pass ends the pause after it.
    ASSERT_TRUE(korvane.wait_for_file("sim.log", "--- request 3 (echo)", run_deadline));
    korvane.send_signal(SIGUSR1);
    EXPECT_EQ(0, finish(korvane).status);

    const std::string disagree = "** WARNING - Echo servers disagree: checkip.a shows " + other +
                                 ", checkip.b shows " + address +
                                 "; no update, retry in 60 seconds.";
    const std::string both[] = {"IP Address = " + other, "IP Address = " + address};
    EXPECT_THAT(
        logged(),
        ElementsAreArray({std::string(banner), both[0], both[1], disagree,
                          std::string("Checking now: SIGUSR1 ended the pause."), both[0], both[1],
                          disagree, std::string("Checking now: SIGUSR1 ended the pause."), both[0],
                          both[1],
                          "** WARNING - Echo servers disagree a third pass in a row: "
                          "checkip.a shows " +
                              other + ", checkip.b shows " + address +
                              "; sending the address of checkip.a, first in the list.",
                          std::string("200"), std::string(normal_end)}));
    const std::vector<std::string> sent = update_requests(sim->stop());
    ASSERT_EQ(1u, sent.size());
    EXPECT_THAT(sent[0], HasSubstr("&ipaddress=" + other + "&"));
    EXPECT_EQ(other + "\nhome.qel.example\nme@mail.example\n", dir.read("ACCEPTED.TXT"));
}

// Two servers that agree on a new address: one update. An unchanged address asks one server.
TEST_F(echo_list_test, agreeing_servers_send_one_update_and_an_unchanged_address_asks_one) {
    start_servers({});
    dir.write("KORVANE.INI", account_ini(0, "checkip.a checkip.b checkip.c"));
    child_program first(dir.path(), environment());
    ASSERT_TRUE(first.start());
    EXPECT_EQ(0, finish(first).status);
    child_program again(dir.path(), environment());
    ASSERT_TRUE(again.start());
    EXPECT_EQ(0, finish(again).status);

    const std::string found = "IP Address = " + address;
    EXPECT_THAT(logged(), ElementsAreArray({std::string(banner), found, found, std::string("200"),
                                            std::string(normal_end), std::string(banner), found,
                                            std::string(normal_end)}));
    const std::string sim_log = sim->stop();
    EXPECT_THAT(echo_hosts(sim_log), ElementsAre("checkip.a", "checkip.b", "checkip.a"));
    EXPECT_EQ(1u, update_requests(sim_log).size());
}

// A CHECKIP name without the word stops the start, and --check says the same.
TEST_F(echo_list_test, a_checkip_name_without_the_word_stops_the_start_with_status_8) {
    dir.write("KORVANE.INI", account_ini(0, "checkip.a echo.example"));
    const std::string refusal =
        "*** ERROR - Echo server \"echo.example\" in \"KORVANE.INI\" file: its name must contain \"checkip\".";
    child_program korvane(dir.path(), environment());
    ASSERT_TRUE(korvane.start());
    EXPECT_EQ(8, finish(korvane).status);
    EXPECT_THAT(logged(), ElementsAre(banner, refusal));

    child_program check(dir.path(), environment(), KORVANE_BINARY, {"--check"});
    ASSERT_TRUE(check.start());
    EXPECT_EQ(8, finish(check).status);
    const std::vector<std::string> lines = log_lines(check.console());
    EXPECT_THAT(lines, Contains(refusal));
    EXPECT_EQ("Check failed: the agent would stop at start (status 8).", lines.back());
}

// Without CHECKIP a build of one server sends what it always has, byte for byte.
TEST_F(echo_list_test, one_built_in_server_sends_the_requests_it_always_has) {
    start_servers({});
    dir.write("KORVANE.INI", "QELNAME: home.qel.example\nEMAIL: me@mail.example\nQELKEY: " + key +
                                 "\nPERIOD: 0\n");
    child_program korvane(dir.path(), environment());
    ASSERT_TRUE(korvane.start());
    EXPECT_EQ(0, finish(korvane).status);

    std::vector<std::string> requests;
    for (const std::string& line : log_lines(sim->stop()))
        if (line.rfind("---", 0) != 0 && line.rfind("    ", 0) != 0)
            requests.push_back(line);
    const std::vector<std::string> headers = {
        "User-Agent: Author: Halvard Computer Systems; System: Sandovar 12 for eComStation and "
        "OS/2 Warp; Program: KORVANE 1.0",
        "Accept: */*", "Accept-Language: en-us,en;q=0.5",
        "Accept-Charset: ISO-8859-1,utf-8;q=0.7,*;q=0.7", "Connection: keep-alive"};
    std::vector<std::string> expected = {"GET / HTTP/1.0", "Host: " + echo_name};
    expected.insert(expected.end(), headers.begin(), headers.end());
    expected.push_back(
        "GET /webclient/qelperl.html?qelname=home.qel.example&email=me@mail.example&qelkey=********"
        "&ipaddress=" +
        address + "&system=qeldns&info=1 HTTP/1.0");
    expected.push_back("Host: " + update_name);
    expected.insert(expected.end(), headers.begin(), headers.end());
    EXPECT_EQ(expected, requests);
}

}  // namespace
