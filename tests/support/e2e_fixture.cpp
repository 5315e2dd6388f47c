#include "tests/support/e2e_fixture.h"

#include <cstdio>

void e2e_fixture::start_sim(const std::vector<std::string>& args, const std::string& hosts) {
    std::vector<std::string> all = {"--address", address, "--key", key_};
    all.insert(all.end(), args.begin(), args.end());
    sim.reset();
    std::remove((dir.path() + "/sim.log").c_str());
    sim = std::make_unique<sim_process>(dir.path(), dir.path() + "/sim.log", all);
    ASSERT_TRUE(sim->start());
    etc.write("hosts", hosts + "\n");
    etc.set_port(uint16_t(sim->port()));
}

child_exit e2e_fixture::finish(child_program& korvane) {
    const child_exit end = korvane.wait(run_deadline);
    EXPECT_FALSE(end.timed_out) << korvane.console();
    EXPECT_EQ("", korvane.errors());
    return end;
}
