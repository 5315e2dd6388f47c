/*
 * Checks how the echo server list is chosen and how find_address gets an address from those
 * servers, without any network traffic. The find_address tests put scripted_echo in
 * cycle_calls.transact; it answers from pages and records each host in asked, while log captures
 * the warnings. List, start index, last accepted address and current address live in the global
 * agent, so successive find_address calls in one test are successive passes, and their order
 * matters. The fixture sets up that shared state before each of its tests.
 */
#include "agent/echo_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "agent/base/state.h"
#include "agent/base/text.h"
#include "agent/cycle.h"
#include "tests/support/hooks_guard.h"
#include "tests/support/log_texts.h"
#include "tests/support/scratch.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// When names is empty the row expects a refusal and line is compared with the log; otherwise line
// is not looked at and the log must be empty.
struct list_case {
    const char* checkip;
    std::vector<std::string> names;  // empty: refused
    const char* line;                // the refusal's line
};

// The second row separates names by two spaces and by a tab, so a run of blanks yields no empty
// name. "CheckIP.example" is refused because the match on "checkip" is case-sensitive. Five names
// are refused as a whole rather than cut to the first four.
TEST(choose_echo_servers_test, takes_one_to_four_names_each_holding_checkip) {
    // clang-format off
    const list_case rows[] = {
        {"checkip.a.example", {"checkip.a.example"}, ""},
        {"checkip.a  b.checkip.example\tmycheckip",
         {"checkip.a", "b.checkip.example", "mycheckip"}, ""},
        {"checkip.a checkip.b checkip.c checkip.d",
         {"checkip.a", "checkip.b", "checkip.c", "checkip.d"}, ""},
        {"checkip.a echo.example", {},
         "*** ERROR - Echo server \"echo.example\" in \"KORVANE.INI\" file: its name must contain \"checkip\"."},
        {"CheckIP.example", {},
         "*** ERROR - Echo server \"CheckIP.example\" in \"KORVANE.INI\" file: its name must contain \"checkip\"."},
        {"checkip.a checkip.b checkip.c checkip.d checkip.e", {},
         "*** ERROR - More than 4 echo servers in \"KORVANE.INI\" file."},
    };
    // clang-format on
    for (const list_case& row : rows) {
        SCOPED_TRACE(row.checkip);
        // A new capture for each row keeps one row's lines out of the next row's comparison.
        log_capture log{0};
        const int chosen = choose_echo_servers(row.checkip);
        EXPECT_EQ(row.names.empty() ? 0 : 1, chosen);
        if (row.names.empty()) {
            EXPECT_THAT(log_texts(log.text()), ElementsAre(row.line));
            EXPECT_EQ(0, agent.echo_servers.count);  // the list stays as it was
            continue;
        }
        EXPECT_THAT(log_texts(log.text()), IsEmpty());
        std::vector<std::string> names;
        // Each name is copied into a std::string, so the comparison below covers text, order and
        // number of names.
        for (int32_t i = 0; i < agent.echo_servers.count; ++i)
            names.push_back(agent.echo_servers.names[size_t(i)].data());
        EXPECT_EQ(row.names, names);
        EXPECT_TRUE(agent.echo_servers.from_settings);
    }
}

// A null setting selects the built-in list, which still counts as chosen (1) but leaves
// from_settings false. The names written out by echo_server_names must equal echo_host exactly.
TEST(choose_echo_servers_test, the_built_in_list_is_the_build_s) {
    log_capture log{0};
    ASSERT_EQ(1, choose_echo_servers(nullptr));
    EXPECT_FALSE(agent.echo_servers.from_settings);
    std::array<char, 1100> names{};
    echo_server_names(names.data(), int32_t(names.size()));
    EXPECT_STREQ(echo_host, names.data());
}

// What each scripted echo server shows, pass after pass: an address, or "" for none.
std::map<std::string, std::vector<std::string>> pages;
// Hosts in the order they were contacted, repeats included; tests clear it between passes to see
// one pass alone.
std::vector<std::string> asked;

// Answers through agent.current_ip and returns 0 even when there is no address to show. Each call
// uses up the front entry but keeps the last one, so a single entry repeats on every pass. A host
// that has no entry in pages leaves agent.current_ip untouched.
int32_t scripted_echo(const char* host, const char* path) {
    EXPECT_STREQ("/", path);
    asked.push_back(host);
    std::vector<std::string>& shown = pages[host];
    if (!shown.empty()) {
        copy_cut(agent.current_ip, shown.front().c_str());
        if (shown.size() > 1)
            shown.erase(shown.begin());
    }
    return 0;
}

// Three servers, a, b and c, the last accepted address 198.51.100.1.
class find_address_test : public testing::Test {
protected:
    // The members are constructed before this body runs, so hooks and log already exist when
    // transact is replaced and the list is chosen. pages and asked are globals that outlive a
    // test, hence the clearing. The address put in last_ip decides whether a reply counts as a
    // change.
    find_address_test() {
        pages.clear();
        asked.clear();
        cycle_calls.transact = scripted_echo;
        EXPECT_EQ(1, choose_echo_servers("checkip.a checkip.b checkip.c"));
        copy_cut(agent.last_ip, "198.51.100.1");
    }

    std::vector<std::string> lines() const { return log_texts(log.text()); }

    hooks_guard hooks;
    log_capture log{0};
};

// The reply equals last_ip, so no second opinion is needed and checkip.b is never contacted.
// address_source is an index into the list, here 0 for checkip.a.
TEST_F(find_address_test, an_unchanged_address_asks_one_server) {
    pages = {{"checkip.a", {"198.51.100.1"}}};
    EXPECT_EQ(echo_finding::address, find_address(false));
    EXPECT_THAT(asked, ElementsAre("checkip.a"));
    EXPECT_THAT(lines(), IsEmpty());
    EXPECT_EQ(0, agent.address_source);
}

TEST_F(find_address_test, a_server_without_an_address_is_passed_over_for_the_next) {
    pages = {{"checkip.a", {""}}, {"checkip.b", {"198.51.100.1"}}};
    EXPECT_EQ(echo_finding::address, find_address(false));
    EXPECT_THAT(asked, ElementsAre("checkip.a", "checkip.b"));
    EXPECT_THAT(lines(), ElementsAre("** WARNING - Echo server checkip.a gave no address; "
                                     "asking checkip.b."));
    // The next pass begins with the server that gave the address.
    asked.clear();
    EXPECT_EQ(echo_finding::address, find_address(false));
    EXPECT_THAT(asked, ElementsAre("checkip.b"));
}

// Starting at index 1, the order is 1, 2, then round to 0. The last server asked has no successor
// to name, so its failure shows only in the closing line: three servers, three lines.
TEST_F(find_address_test, none_from_any_server_is_one_warning_each_and_one_for_all) {
    pages = {{"checkip.b", {""}}};
    agent.first_echo = 1;  // the list is asked round from there
    EXPECT_EQ(echo_finding::none, find_address(false));
    EXPECT_THAT(asked, ElementsAre("checkip.b", "checkip.c", "checkip.a"));
    EXPECT_THAT(lines(),
                ElementsAre("** WARNING - Echo server checkip.b gave no address; asking checkip.c.",
                            "** WARNING - Echo server checkip.c gave no address; asking checkip.a.",
                            "** WARNING - No echo server gave an address; retry in 60 seconds."));
}

TEST_F(find_address_test, a_change_stands_when_the_next_server_agrees) {
    pages = {{"checkip.a", {"198.51.100.2"}}, {"checkip.b", {"198.51.100.2"}}};
    EXPECT_EQ(echo_finding::address, find_address(false));
    EXPECT_THAT(asked, ElementsAre("checkip.a", "checkip.b"));
    EXPECT_THAT(lines(), IsEmpty());
    EXPECT_STREQ("198.51.100.2", agent.current_ip.data());
}

// The address is unchanged, which alone would end the pass after checkip.a; the true argument is
// what brings in checkip.b.
TEST_F(find_address_test, a_forced_update_asks_for_a_second_opinion_too) {
    pages = {{"checkip.a", {"198.51.100.1"}}, {"checkip.b", {"198.51.100.1"}}};
    EXPECT_EQ(echo_finding::address, find_address(true));
    EXPECT_THAT(asked, ElementsAre("checkip.a", "checkip.b"));
}

// The empty reply of checkip.b overwrites agent.current_ip, so find_address has to put the first
// server's address back before it returns.
TEST_F(find_address_test, without_a_second_opinion_the_first_address_stands_with_one_line) {
    pages = {{"checkip.a", {"198.51.100.2"}}, {"checkip.b", {""}}};
    EXPECT_EQ(echo_finding::address, find_address(false));
    EXPECT_STREQ("198.51.100.2", agent.current_ip.data());
    EXPECT_EQ(0, agent.address_source);
    EXPECT_THAT(lines(), ElementsAre("** WARNING - No second opinion on 198.51.100.2 from "
                                     "checkip.a: checkip.b gave no address."));
}

// With two servers, the one after checkip.b is checkip.a again, which has already failed in this
// pass. It must appear once in asked, and its earlier failure serves as the missing second
// opinion.
TEST_F(find_address_test, a_server_that_failed_in_this_pass_is_not_asked_again) {
    ASSERT_EQ(1, choose_echo_servers("checkip.a checkip.b"));
    pages = {{"checkip.a", {""}}, {"checkip.b", {"198.51.100.2"}}};
    EXPECT_EQ(echo_finding::address, find_address(false));
    EXPECT_THAT(asked, ElementsAre("checkip.a", "checkip.b"));
    EXPECT_STREQ("198.51.100.2", agent.current_ip.data());
    EXPECT_THAT(lines(),
                ElementsAre("** WARNING - Echo server checkip.a gave no address; asking checkip.b.",
                            "** WARNING - No second opinion on 198.51.100.2 from checkip.b: "
                            "checkip.a gave no address."));
}

// Two disagreements pause; the third in a row sends the address of the server first in the
// list, and the next pass begins with it, so a router with two uplinks settles.
TEST_F(find_address_test, servers_that_keep_disagreeing_are_settled_by_the_first_in_the_list) {
    agent.first_echo = 1;
    pages = {{"checkip.b", {"203.0.113.7"}}, {"checkip.c", {"198.51.100.2"}}};
    const std::string disagree =
        "** WARNING - Echo servers disagree: checkip.b shows 203.0.113.7, checkip.c shows "
        "198.51.100.2; no update, retry in 60 seconds.";
    // The count of disagreements carries over between these calls: the first and second are
    // disputed, the third yields an address. checkip.c answers last each time, yet the address
    // kept must be that of checkip.b, index 1 against 2.
    EXPECT_EQ(echo_finding::disputed, find_address(false));
    EXPECT_EQ(echo_finding::disputed, find_address(false));
    EXPECT_EQ(echo_finding::address, find_address(false));
    EXPECT_STREQ("203.0.113.7", agent.current_ip.data());
    EXPECT_EQ(1, agent.address_source);
    EXPECT_THAT(lines(),
                ElementsAre(disagree, disagree,
                            "** WARNING - Echo servers disagree a third pass in a row: checkip.b "
                            "shows 203.0.113.7, checkip.c shows 198.51.100.2; sending the address "
                            "of checkip.b, first in the list."));
    // Accepted, the address is unchanged for the server that gave it: one exchange.
    copy_cut(agent.last_ip, agent.current_ip.data());
    asked.clear();
    EXPECT_EQ(echo_finding::address, find_address(false));
    EXPECT_THAT(asked, ElementsAre("checkip.b"));
}

TEST_F(find_address_test, an_agreement_between_disagreements_starts_the_count_afresh) {
    pages = {{"checkip.a", {"203.0.113.7", "203.0.113.7", "203.0.113.7", "203.0.113.7"}},
             {"checkip.b", {"198.51.100.2", "203.0.113.7", "198.51.100.2", "198.51.100.2"}}};
    EXPECT_EQ(echo_finding::disputed, find_address(false));
    EXPECT_EQ(echo_finding::address, find_address(false));  // agreed
    EXPECT_EQ(echo_finding::disputed, find_address(false));
    EXPECT_EQ(echo_finding::disputed, find_address(false));
}

}  // namespace
