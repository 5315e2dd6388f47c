// korvane --query, the real binary against korvane-sim playing a dead and a live echo server:
// a line per server, nothing sent to the update server, no file written.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/e2e_fixture.h"
#include "tests/support/log_texts.h"

namespace {

using testing::ElementsAre;

std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Not e2e_fixture: the simulator's log goes to a folder of its own, as the agent's must stay as
// it was.
class query_test : public testing::Test {
protected:
    query_test() {
        sim = std::make_unique<sim_process>(
            sim_dir.path(), sim_dir.path() + "/sim.log",
            std::vector<std::string>{"--address", address, "--echo", "checkip.a=dead", "--echo",
                                     "checkip.b=error", "--echo", "checkip.c=-"});
        EXPECT_TRUE(sim->start());
        etc.write("hosts", "127.0.0.1 checkip.a checkip.b checkip.c checkip.d dyn.qel.example\n");
        etc.set_port(uint16_t(sim->port()));
    }

    // Runs korvane --query with CHECKIP checkip; its console lines and exit status.
    int query(const std::string& checkip, std::vector<std::string>& lines) {
        dir.write("KORVANE.INI",
                  "QELNAME: h.example\nEMAIL: e@mail.example\nQELKEY: k3y\n"
                  "CHECKIP: " +
                      checkip + "\n");
        child_program korvane(dir.path(), {etc.environment_entry()}, KORVANE_BINARY, {"--query"});
        EXPECT_TRUE(korvane.start());
        const child_exit end = korvane.wait(run_deadline);
        EXPECT_EQ("", korvane.errors());
        lines = log_lines(korvane.console());
        return end.status;
    }

    scratch_dir sim_dir;
    scratch_dir dir;
    etc_dir etc;
    std::unique_ptr<sim_process> sim;
};

// A dead server, one with an error page, one whose page shows no address, and a live one.
TEST_F(query_test, tells_each_server_s_address_and_what_a_pass_would_send) {
    std::vector<std::string> lines;
    EXPECT_EQ(0, query("checkip.a checkip.b checkip.c checkip.d", lines));
    EXPECT_THAT(
        lines,
        ElementsAre("Asking every echo server once; nothing is sent to the update server.",
                    "checkip.a: no address: no answer",
                    "** WARNING - Echo server answered status 503; no address taken from its page.",
                    "checkip.b: no address: status 503", "checkip.c: no address on its page",
                    "checkip.d: " + address, "Last accepted address: none",
                    "An update would be sent: " + address + "."));
    EXPECT_EQ(std::set<std::string>{"KORVANE.INI"}, names_in(dir.path()));
    EXPECT_TRUE(update_requests(sim->stop()).empty());
}

TEST_F(query_test, no_address_from_any_server_is_status_1) {
    std::vector<std::string> lines;
    EXPECT_EQ(1, query("checkip.a", lines));
    EXPECT_EQ("No update would be sent: no echo server gave an address.", lines.back());
    EXPECT_EQ(std::set<std::string>{"KORVANE.INI"}, names_in(dir.path()));
}

}  // namespace
