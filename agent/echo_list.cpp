#include "agent/echo_list.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>

#include "agent/base/format.h"
#include "agent/base/log.h"
#include "agent/base/state.h"
#include "agent/base/text.h"
#include "agent/cycle.h"

namespace {

// The word by which the web client tells an echo page from the update server's answer.
constexpr const char* echo_word = "checkip";

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

const char* name_of(int32_t server) {
    return agent.echo_servers.names[size_t(server)].data();
}

// Asks one server; true when its page gave an address, which agent.current_ip then holds.
bool ask(int32_t server) {
    agent.current_ip.fill('\0');
    (void)cycle_calls.transact(name_of(server), "/");
    return agent.current_ip[0] != '\0';
}

// One refusal of the list: to say when given, else to the log.
[[gnu::format(printf, 2, 3)]] void refuse_with(void (*say)(const char*), const char* format, ...) {
    std::array<char, 256> line{};
    va_list args;
    va_start(args, format);
    vformat_text(line.data(), line.size(), format, args);
    va_end(args);
    if (say != nullptr)
        say(line.data());
    else
        log_message(0, line.data());
}

// A state that read_ini did not fill (the cycle's own tests) asks the built-in list.
void fill_if_empty() {
    if (agent.echo_servers.count == 0)
        (void)choose_echo_servers(nullptr);
}

}  // namespace

int choose_echo_servers(const char* checkip, void (*say)(const char* line)) {
    const bool from_settings = checkip != nullptr;
    const char* where = from_settings ? "in \"KORVANE.INI\" file" : "built in";
    echo_server_list list{};
    list.from_settings = from_settings;
    const char* p = from_settings ? checkip : echo_host;
    for (;;) {
        while (is_blank(*p)) ++p;
        if (*p == '\0')
            break;
        size_t length = 0;
        while (p[length] != '\0' && !is_blank(p[length])) ++length;
        if (list.count == most_echo_servers) {
            refuse_with(say, "*** ERROR - More than %d echo servers %s.", most_echo_servers, where);
            return 0;
        }
        auto& name = list.names[size_t(list.count)];
        std::memcpy(name.data(), p, std::min(length, name.size() - 1));
        if (std::strstr(name.data(), echo_word) == nullptr) {
            refuse_with(say,
                        "*** ERROR - Echo server \"%s\" %s: its name must contain \"checkip\".",
                        name.data(), where);
            return 0;
        }
        ++list.count;
        p += length;
    }
    if (list.count == 0) {
        refuse_with(say, "*** ERROR - No echo server %s.", where);
        return 0;
    }
    agent.echo_servers = list;
    return 1;
}

void echo_server_names(char* out, int32_t size) {
    if (out == nullptr || size < 1)
        return;
    fill_if_empty();
    out[0] = '\0';
    int32_t used = 0;
    for (int32_t i = 0; i < agent.echo_servers.count && used < size - 1; ++i) {
        const int n =
            format_text(out + used, size_t(size - used), i == 0 ? "%s" : " %s", name_of(i));
        if (n < 0)
            break;
        used += std::min(n, size - 1 - used);
    }
}

echo_finding find_address(bool change_wanted) {
    fill_if_empty();
    const int32_t count = agent.echo_servers.count;
    // A list made shorter since (a reload) starts again from its top.
    const int32_t first = agent.first_echo < count ? agent.first_echo : 0;
    agent.address_source = -1;

    int32_t tried = 0;
    int32_t found = -1;
    int32_t last_failed = -1;
    while (tried < count) {
        const int32_t server = (first + tried) % count;
        ++tried;
        if (ask(server)) {
            found = server;
            break;
        }
        last_failed = server;
        if (tried < count)
            log_format(0, "** WARNING - Echo server %s gave no address; asking %s.",
                       name_of(server), name_of((server + 1) % count));
    }
    if (found < 0) {
        if (count > 1)
            log_message(0, "** WARNING - No echo server gave an address; retry in 60 seconds.");
        return echo_finding::none;
    }
    agent.address_source = found;
    agent.first_echo = found;
    const bool changed =
        change_wanted || std::strcmp(agent.current_ip.data(), agent.last_ip.data()) != 0;
    if (!changed || count == 1) {
        // An unchanged address asks one server: the steady state costs one exchange a pass.
        agent.disagreements = 0;
        return echo_finding::address;
    }

    std::array<char, 32> first_address{};
    copy_cut(first_address, agent.current_ip.data());
    // The next server not yet asked; when every other one failed already, none is left.
    const int32_t second = tried < count ? (first + tried) % count : -1;
    if (second < 0 || !ask(second)) {
        copy_cut(agent.current_ip, first_address.data());
        agent.disagreements = 0;
        log_format(0, "** WARNING - No second opinion on %s from %s: %s gave no address.",
                   first_address.data(), name_of(found),
                   name_of(second < 0 ? last_failed : second));
        return echo_finding::address;
    }
    if (std::strcmp(agent.current_ip.data(), first_address.data()) == 0) {
        agent.disagreements = 0;
        return echo_finding::address;
    }

    std::array<char, 32> second_address{};
    copy_cut(second_address, agent.current_ip.data());
    if (agent.disagreements < 2) {
        ++agent.disagreements;
        log_format(
            0,
            "** WARNING - Echo servers disagree: %s shows %s, %s shows %s; no update, retry in 60 seconds.",
            name_of(found), first_address.data(), name_of(second), second_address.data());
        return echo_finding::disputed;
    }
    // A router with two uplinks can show two addresses for good: from the third pass in a row
    // the first in the list decides, so the agent never stays silent for ever.
    agent.disagreements = 3;
    const bool found_first = found < second;
    const int32_t chosen = found_first ? found : second;
    copy_cut(agent.current_ip, found_first ? first_address.data() : second_address.data());
    agent.address_source = chosen;
    agent.first_echo = chosen;
    log_format(
        0,
        "** WARNING - Echo servers disagree a third pass in a row: %s shows %s, %s shows %s; sending the address of %s, first in the list.",
        name_of(found), first_address.data(), name_of(second), second_address.data(),
        name_of(chosen));
    return echo_finding::address;
}
