/*
 * Defines the process's one state record and puts its fields back to starting values one by one,
 * as the atomics among them rule out assigning a fresh record whole.
 */
#include "agent/base/state.h"

// Constant-initialised, so code that runs before main already finds the starting values.
constinit agent_state agent;

void reset_agent_state() {
    agent.watchdog_seconds = 0;
    agent.socket_handle = -1;
    agent.recv_buffer.fill(0);
    agent.recv_fill = 0;
    agent.recv_pos = 0;
    agent.exchange_deadline_ms = 0;
    agent.run_flag = 1;
    agent.monitor_tid = -1;
    agent.reply_status = -1;
    agent.current_ip.fill('\0');
    agent.last_ip.fill('\0');
    agent.address_source = -1;
    agent.first_echo = 0;
    agent.disagreements = 0;
    agent.record_addresses = true;
    agent.period_hours = 6;
    agent.host_name.fill('\0');
    agent.email.fill('\0');
    agent.account_key.fill('\0');
    agent.verbose = 0;
    agent.echo_servers = echo_server_list{};
}
