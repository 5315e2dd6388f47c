/*
 * Turns the command line into an options value and writes the texts that need no running agent:
 * the help, the version and the refusal of a bad argument. main calls parse_options first, picks
 * its course from the command in the result, and then calls at most one of the writers. Parsing
 * touches no agent state; write_version does, since it chooses the built-in echo servers to name
 * them. The texts go straight to descriptor 1 or 2, not through the log.
 */
#include "agent/options.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "agent/base/format.h"
#include "agent/base/own_file.h"
#include "agent/base/state.h"
#include "agent/base/text.h"
#include "agent/cycle.h"
#include "agent/echo_list.h"

namespace {

constexpr const char* brief_usage =
    "korvane [--force | --check [FILE] | --status [FOLDER] | --help | --version | --query]";

// False when the output did not take it all (a full device, a closed output), which the
// status says: nothing more can be written there.
bool write_text(int fd, const char* text) {
    // Zero from write_all counts as success.
    return write_all(fd, text, std::strlen(text)) == 0;
}

// The whole word must match, case included: "--Check" and "--che" are both refused. Neither
// pointer may be null.
bool is(const char* argument, const char* option) {
    return std::strcmp(argument, option) == 0;
}

}  // namespace

// The result points into argv and copies no text, so argv must outlive it.
options parse_options(int argc, const char* const* argv) {
    options chosen;
    if (argc < 2 || argv == nullptr)
        return chosen;
    const char* first = argv[1];
    // Returns a copy of chosen, so a caller can return the refusal in one step. The command set
    // earlier is overwritten.
    const auto refuse = [&](const char* argument) {
        chosen.what = command::usage_error;
        chosen.refused = argument;
        return chosen;
    };
    if (first == nullptr)
        return chosen;
    const bool check = is(first, "--check");
    if (check || is(first, "--status")) {
        chosen.what = check ? command::check : command::status;
        // The name is optional: without it the defaults from options.h stay, "KORVANE.INI" or ".".
        // A lone "-" is refused too, while "./-x" gets a file with a leading hyphen through. With
        // "--check a b", argc is 4 and "b" is the one named.
        if (argc >= 3) {
            // A second option is not a file name: "--check --force" is refused.
            if (argv[2][0] == '-' || argc > 3)
                return refuse(argv[2][0] == '-' ? argv[2] : argv[3]);
            (check ? chosen.check_file : chosen.status_folder) = argv[2];
        }
        return chosen;
    }
    // The options below take nothing after them: "--force --help" is refused, naming "--help".
    if (argc > 2)
        return refuse(argv[2]);
    if (is(first, "--help"))
        chosen.what = command::help;
    else if (is(first, "--version"))
        chosen.what = command::version;
    else if (is(first, "--query"))
        chosen.what = command::query;
    else if (is(first, "--force"))
        chosen.force = true;
    else
        return refuse(first);
    return chosen;
}

bool write_help() {
    return write_text(1,
               "Usage: korvane [--force]\n"
               "       korvane --check [FILE]\n"
               "       korvane --status [FOLDER]\n"
               "       korvane --query\n"
               "       korvane --help | --version\n"
               "Keeps a dynamic-DNS host name pointed at this machine's public IPv4 address.\n"
               "Reads KORVANE.INI in the current folder and writes KORVANE.LOG, LASTIP.TXT,\n"
               "ACCEPTED.TXT and KORVANE.LCK there.\n"
               "\n"
               "  (none)          run the agent until it stops or is stopped\n"
               "  --force         run, and send the update in the first pass even when the\n"
               "                  address is unchanged\n"
               "  --check [FILE]  check KORVANE.INI, or FILE, without any network: print every\n"
               "                  problem the agent would report at start and the settings\n"
               "                  (key masked) and the echo servers; status 0 when the agent\n"
               "                  would run, 8 when not\n"
               "  --status [FOLDER]\n"
               "                  tell from the files of the current folder, or FOLDER, the\n"
               "                  address last accepted, when and for which host name, the last\n"
               "                  address seen, whether an agent runs there and the last error\n"
               "                  or warning of its log; no network, nothing written; status 0\n"
               "                  when the last address seen is the one accepted, 1 when not\n"
               "  --query         ask every echo server once and tell what each shows, the last\n"
               "                  accepted address and whether an update would be sent; sends\n"
               "                  nothing to the update server and writes no file; status 0\n"
               "                  when a server gave an address, 1 when none did, 8 for\n"
               "                  settings the agent would refuse\n"
               "  --help          print this help\n"
               "  --version       print the version and the built-in server names\n"
               "\n"
               "SIGUSR1 (systemctl reload korvane) reads KORVANE.INI again when it changed and\n"
               "checks the address now; SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGABRT end the\n"
               "agent with status 8. See korvane(8).\n");
}

// False makes main end with status 1.
bool write_version() {
    std::array<char, 4 * 256> names{};
    // Null asks for the built-in list. This must come before the text is formatted, because the
    // names and the count that decides between "server" and "servers" are read from
    // agent.echo_servers.
    if (choose_echo_servers(nullptr) == 1)  // the build checked the list: always
        echo_server_names(names.data(), int32_t(names.size()));
    std::array<char, 1536> text{};
    const int length = format_text(text.data(), text.size(),
                                   "korvane %s\n"
                                   "Sandovar 12 Dynamic DNS Agent, version 1.2\n"
                                   "echo server%s: %s\n"
                                   "update server: %s\n",
                                   KORVANE_VERSION, agent.echo_servers.count > 1 ? "s" : "",
                                   names.data(), update_host);
    // The length may exceed the buffer when the text was cut, so at most 1535 bytes are written,
    // leaving out the zero byte.
    return length > 0 && write_all(1, text.data(), std::min(size_t(length), text.size() - 1)) == 0;
}

void write_usage_error(const char* refused) {
    // What the user typed, cut and with control bytes dotted: it goes to a terminal.
    std::array<char, 80> shown{};
    // At most 79 characters are kept, and null shows as an empty name.
    copy_cut(shown, refused != nullptr ? refused : "");
    dot_controls(shown.data());
    std::array<char, 256> line{};
    // The longest line fits uncut: 79 characters of argument, 85 of brief_usage and 43 of fixed
    // text make 207 of the 255 available.
    const int length =
        format_text(line.data(), line.size(), "korvane: unrecognized argument \"%s\"; usage: %s\n",
                    shown.data(), brief_usage);
    // A failed write is ignored: main returns 2 either way.
    if (length > 0)
        (void)write_all(2, line.data(), std::min(size_t(length), line.size() - 1));
}
