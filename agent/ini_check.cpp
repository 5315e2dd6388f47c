#include "agent/ini_check.h"

#include <array>
#include <cstring>

#include "agent/base/log.h"
#include "agent/base/state.h"
#include "agent/echo_list.h"
#include "agent/ini_access.h"
#include "agent/settings.h"

namespace {

// The key of the example KORVANE.INI: sent as it stands, the service would refuse it.
constexpr const char* example_key = "replace-with-your-key";

// Each dump line as a console line of its own, so a journal gets it as one entry. The dump
// comes after loading and before the checks: once its last line is out, a negative VERBOSE,
// which silences the agent's lines, is lifted, so the check's findings are all shown.
void dump_to_console(const char* line) {
    log_console_only(line);
    if (std::strncmp(line, "   Verbose:", 11) == 0 && agent.verbose < 0)
        agent.verbose = 0;
}

}  // namespace

void warn_if_one_pass() {
    if (agent.period_hours < 1)
        log_message(0, "** WARNING - PERIOD below 1: the agent makes one pass and stops.");
}

int check_ini(const char* path) {
    log_console_whole_lines();
    log_format(0, "Checking \"%s\"; nothing is sent.", path);
    forbid_core_files();  // the check loads the key as the agent does
    const int loaded = read_ini_from(path, dump_to_console);
    agent.verbose = 0;
    if (loaded == 0) {
        log_message(0, "Check failed: the agent would stop at start (status 8).");
        return 8;
    }
    warn_if_one_pass();
    // The one built-in server of a build without a list goes unsaid, as it always has.
    if (agent.echo_servers.count > 1 || agent.echo_servers.from_settings) {
        std::array<char, 4 * 256> names{};
        echo_server_names(names.data(), int32_t(names.size()));
        log_format(0, "Echo servers, in order: %s%s.", names.data(),
                   agent.echo_servers.from_settings ? " (CHECKIP)" : "");
    }
    if (std::strcmp(agent.account_key.data(), example_key) == 0)
        log_message(
            0,
            "** WARNING - \"qelkey\" is still the example's: write the account's key into KORVANE.INI.");
    log_message(0, "Check passed: the agent would run.");
    return 0;
}
