#pragma once
// One HTTP/1.0 GET exchange and its result code.

#include <array>
#include <cstdint>

// The most one exchange takes from a server: status line, header lines and body together.
// Echo pages and update answers are a few dozen bytes; the agent runs on small machines.
constexpr int32_t reply_limit_bytes = 1 << 20;

// Performs one exchange with host for path. Returns 0 when nothing was exchanged; for an echo
// host (the name holds "checkip") the status line's leading number, each body piece going to
// extract_ip unless the status line is a standard one with a code outside 200 to 299;
// otherwise the leading number of the first body text. Body texts of other hosts are logged at
// level 0, the first 20 of a reply, with one line counting those left out. Sets
// agent.reply_status to the reply's status code (0 for a status line of another form, -1 when
// none came).
[[nodiscard]] int32_t transact(const char* host, const char* path);

// What the last exchange with a host other than an echo host brought besides its result, for
// the cycle to say what came back: set by transact, cleared at its start.
struct answer_facts {
    bool answered = false;     // a first line came back
    int32_t http_status = -1;  // the code of a standard status line; -1 for none
    bool numbered = false;     // the result is a number the server wrote (body, or first line)
    std::array<char, 128> location{};  // a Location header's value, shown (key masked, dotted)
};
extern answer_facts last_answer;
