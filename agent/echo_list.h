#pragma once
// The echo servers: the list a folder uses, and asking them for the address. A pass asks the
// servers in turn from the one that gave the last address until one gives an address; before
// a change is sent, one more server is asked for a second opinion.

#include <cstdint>

// Fills agent.echo_servers from checkip, CHECKIP's value (names separated by blanks), or from
// the built-in list when checkip is null. Returns 1; 0, after one "*** ERROR" line naming the
// name, when a name lacks "checkip" or there are more than most_echo_servers of them. The
// line goes to say, when given (a reload keeps it for its one warning), else to the log.
[[nodiscard]] int choose_echo_servers(const char* checkip, void (*say)(const char* line) = nullptr);

// The servers' names joined by blanks, for --check and --version.
void echo_server_names(char* out, int32_t size);

// What asking the echo servers came to.
enum class echo_finding {
    address,   // agent.current_ip holds the address to act on, agent.address_source its server
    none,      // no server gave an address: the 60-second pause
    disputed,  // two servers showed two addresses: no update this pass, the 60-second pause
};

// Asks the servers for the address, each exchange by cycle_calls.transact with the path "/".
// A server that gives none is passed over with one warning naming it and the next. When the
// address found differs from agent.last_ip, or change_wanted says an update goes out anyway,
// and another server is left, that server is asked too: the same address stands; another is
// disputed, one warning naming both, unless the servers have disagreed for the third pass in a
// row, when the address of the one first in the list stands, with a warning saying so. Sets
// agent.first_echo to the server whose address stands.
[[nodiscard]] echo_finding find_address(bool change_wanted);
