#include "web/extract.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "agent/base/format.h"
#include "agent/base/log.h"
#include "agent/base/replace_file.h"
#include "agent/base/state.h"
#include "agent/base/text.h"

namespace {

// Any value above this cannot be an octet; the count stops growing there, so a run of any
// length is read without overflow, and its leading zeros never hide digits after them.
constexpr uint32_t out_of_range = 256;

// No host has an address in 0.0.0.0/8 ("this network"), 224.0.0.0/4 (multicast) or
// 240.0.0.0/4 (reserved, with the broadcast 255.255.255.255): such a quad is passed over as
// one with a group above 255 is. Private ranges and loopback stay: an echo server inside a
// network, or on the same machine, may be what the agent is pointed at.
bool can_be_a_host(uint32_t first_octet) {
    return first_octet != 0 && first_octet < 224;
}

}  // namespace

void extract_ip(const char* text) {
    if (text == nullptr)
        return;

    // States: 0 looks for the first digit; 1, 3, 5, 7 are in groups 1 to 4; 2, 4, 6 follow the
    // first, second and third dot.
    int state = 0;
    uint32_t group = 0;
    std::array<uint32_t, 4> octets{};
    bool found = false;

    // A group is closed only at the dot or byte that ends it. One above 255 drops the whole
    // candidate, and the scan starts afresh after that ending byte, just as a misplaced byte
    // restarts it: storing only the low eight bits would report an address this machine does
    // not have.
    const auto close_group = [&](int index) {
        octets[size_t(index)] = group;
        group = 0;
        return octets[size_t(index)] < out_of_range;
    };

    for (const char* p = text; !found; ++p) {
        // Outside a quad only a digit matters: pass over the rest in one call, since a page
        // may be long and an address at most 15 characters of it.
        if (state == 0)
            p += std::strcspn(p, "0123456789");
        const auto c = static_cast<unsigned char>(*p);
        const bool digit = is_digit(c);
        if (c == '\0') {
            if (state == 7)
                found = close_group(3) && can_be_a_host(octets[0]);
            break;
        }
        if (digit) {
            if (group < out_of_range)
                group = group * 10 + uint32_t(c - '0');
            if (group > out_of_range)
                group = out_of_range;
            if (state % 2 == 0)  // the first digit of a group
                ++state;
            continue;
        }
        if (state == 7) {  // any other byte ends the fourth group
            found = close_group(3) && can_be_a_host(octets[0]);
            if (!found)
                state = 0;
            continue;
        }
        if (c == '.' && state % 2 == 1) {
            state = close_group(state / 2) ? state + 1 : 0;
            continue;
        }
        // Outside a quad nothing else matters; inside one, anything else starts afresh.
        state = 0;
        group = 0;
    }
    if (!found)
        return;

    agent.current_ip.fill('\0');
    format_text(agent.current_ip.data(), agent.current_ip.size(), "%u.%u.%u.%u", octets[0],
                octets[1], octets[2], octets[3]);
    if (!agent.record_addresses)
        return;
    log_format(0, "IP Address = %s", agent.current_ip.data());

    // The file is only a record for the next start: a folder that refuses it changes nothing
    // now, so the failure is not reported (a pipe in its place was said at start).
    (void)replace_file_with_line("LASTIP.TXT", agent.current_ip.data());
}
