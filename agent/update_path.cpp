#include "agent/update_path.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>

#include "agent/base/format.h"
#include "agent/base/state.h"
#include "agent/base/text.h"

namespace {

// Appends one formatted piece at *length; refuses (returns false) when it would not fit.
[[gnu::format(printf, 4, 5)]] bool append_piece(std::span<char, 256> path, int32_t* length,
                                                int32_t limit, const char* format, ...) {
    const size_t room = path.size() - size_t(*length);
    va_list args;
    va_start(args, format);
    const int n = vformat_text(path.data() + *length, room, format, args);
    va_end(args);
    if (n < 0 || size_t(n) >= room || *length + n > limit)
        return false;
    *length += n;
    return true;
}

// Encodes value for the query; false when the encoded text would not fit the path anyway.
bool encode_value(std::span<char> out, const char* value) {
    return percent_encode(out, value) < out.size();
}

}  // namespace

int32_t build_update_path(std::span<char, 256> path, const char* ip) {
    std::fill(path.begin(), path.end(), '\0');
    // Each encoded value must fit the path on its own, so a larger buffer would gain nothing.
    std::array<char, max_update_path + 1> name{};
    std::array<char, max_update_path + 1> email{};
    std::array<char, max_update_path + 1> key{};
    const bool has_name = is_graphic(static_cast<unsigned char>(agent.host_name[0]));
    const bool has_email = is_graphic(static_cast<unsigned char>(agent.email[0]));
    const bool has_key = is_graphic(static_cast<unsigned char>(agent.account_key[0]));

    int32_t length = 0;
    char separator = '?';
    bool fits = append_piece(path, &length, max_update_path, "%s", "/webclient/qelperl.html");
    if (fits && has_name) {
        fits = encode_value(name, agent.host_name.data()) &&
               append_piece(path, &length, max_update_path, "%cqelname=%s", separator, name.data());
        separator = '&';
    }
    if (fits && has_email) {
        fits = encode_value(email, agent.email.data()) &&
               append_piece(path, &length, max_update_path, "%cemail=%s", separator, email.data());
        separator = '&';
    }
    if (fits && has_key) {
        fits = encode_value(key, agent.account_key.data()) &&
               append_piece(path, &length, max_update_path, "%cqelkey=%s", separator, key.data());
        separator = '&';
    }
    if (fits)
        fits = append_piece(path, &length, max_update_path, "%cipaddress=%s&system=qeldns&info=1",
                            separator, ip != nullptr ? ip : "");
    wipe(key);  // the key's encoded copy; path holds the other, which the caller wipes
    if (!fits) {
        std::fill(path.begin(), path.end(), '\0');
        return -1;
    }
    return length;
}
