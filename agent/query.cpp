#include "agent/query.h"

#include <array>
#include <cstring>

#include "agent/base/log.h"
#include "agent/base/state.h"
#include "agent/base/text.h"
#include "agent/cycle.h"
#include "agent/ini_access.h"
#include "agent/settings.h"
#include "platform/hooks.h"
#include "web/connection.h"

namespace {

using address_text = std::array<char, 32>;

// The verdict of a pass, from what every server showed: the first address in the list's
// order is the one a pass would find, and a server showing another would stop it.
void say_what_a_pass_would_do(const std::array<address_text, most_echo_servers>& shown) {
    const char* found = nullptr;
    bool disputed = false;
    for (int32_t i = 0; i < agent.echo_servers.count; ++i) {
        const char* address = shown[size_t(i)].data();
        if (address[0] == '\0')
            continue;
        if (found == nullptr)
            found = address;
        else if (std::strcmp(found, address) != 0)
            disputed = true;
    }
    if (found == nullptr)
        log_message(0, "No update would be sent: no echo server gave an address.");
    else if (std::strcmp(found, agent.last_ip.data()) == 0)
        log_format(0, "No update would be sent: %s is the last accepted address.", found);
    else if (disputed)
        log_message(0, "No update would be sent now: the echo servers disagree.");
    else
        log_format(0, "An update would be sent: %s.", found);
}

}  // namespace

int run_query() {
    log_console_whole_lines();
    log_message(0, "Asking every echo server once; nothing is sent to the update server.");
    if (platform::sock_init() != 0) {
        log_message(0, "*** ERROR - INET.SYS driver not running.");
        return 8;
    }
    forbid_core_files();  // the key is loaded as the agent loads it
    if (read_ini_read_only() == 0)
        return 8;
    agent.verbose = 0;  // one line per server: no traces, and a negative VERBOSE hides nothing
    agent.record_addresses = false;
    // A server that stalls is cut off by the watchdog, as in a pass.
    agent.monitor_tid = platform::start_thread(monitor_thread, nullptr, monitor_stack_size);
    if (agent.monitor_tid == -1) {
        log_message(0, "*** ERROR - Monitor Thread could not be started.");
        return 8;
    }

    std::array<address_text, most_echo_servers> shown{};
    bool any = false;
    for (int32_t i = 0; i < agent.echo_servers.count; ++i) {
        const char* name = agent.echo_servers.names[size_t(i)].data();
        agent.current_ip.fill('\0');
        (void)cycle_calls.transact(name, "/");
        copy_cut(shown[size_t(i)], agent.current_ip.data());
        any = any || agent.current_ip[0] != '\0';
        if (agent.current_ip[0] != '\0')
            log_format(0, "%s: %s", name, agent.current_ip.data());
        else if (agent.reply_status == -1)
            log_format(0, "%s: no address: no answer", name);
        else if (agent.reply_status == 0 ||
                 (agent.reply_status >= 200 && agent.reply_status <= 299))
            log_format(0, "%s: no address on its page", name);
        else
            log_format(0, "%s: no address: status %d", name, int(agent.reply_status));
    }
    log_format(0, "Last accepted address: %s",
               agent.last_ip[0] != '\0' ? agent.last_ip.data() : "none");
    say_what_a_pass_would_do(shown);

    agent.run_flag = 0;
    platform::wake_sleepers();
    (void)platform::DosWaitThread(agent.monitor_tid);
    return any ? 0 : 1;
}
