#include "web/key_spelling.h"

#include <cstring>

#include "agent/base/state.h"
#include "agent/base/text.h"

namespace {

// Ways of reading one place as the key tried before it is taken as the key: a key full of '&'
// or '%' could be read a great many ways, and masking too much is the safe side.
constexpr int32_t reading_steps = 4096;

const char* const html_escapes[][4] = {
    {"&", "&amp;", nullptr, nullptr},   {"<", "&lt;", nullptr, nullptr},
    {">", "&gt;", nullptr, nullptr},    {"\"", "&quot;", nullptr, nullptr},
    {"'", "&#39;", "&#039;", "&apos;"},
};

// The HTML escapes of c (up to three, null after the last), or null when c has none.
const char* const* html_escapes_of(unsigned char c) {
    for (const auto& row : html_escapes) {
        if (static_cast<unsigned char>(row[0][0]) == c)
            return row + 1;
    }
    return nullptr;
}

key_view key_state;  // current_key's copy

// A reply read in pieces, with the key "Zq7&w" echoed as "Zq7&amp;w" across two of them:
//
//     last piece "... key Zq7&am"        this piece "p;w end"
//                         carry  |  piece
//     the text searched: "Zq7&am" "p;w end"
//                         the held display shows "Zq7&am" as it is, for now
//
// The end of a piece that may begin the key is carried, and shown in a display that is held
// back. The next search reads carry and piece as one text: a spelling found whole there masks
// the carry's part in the held display and the rest in this piece's; one ruled out lets the
// held display go out as it was; one still cut at this piece's end is carried again.
// Whether spelling stands in t at pos (fold: the text's letters taken in upper case, for the
// hex digits of a percent escape); its length in *length.
found spelling_at(const joined& t, size_t pos, const char* spelling, bool fold, size_t* length) {
    size_t i = 0;
    for (; spelling[i] != '\0'; ++i) {
        if (pos + i == t.size())
            return found::cut;
        const char c = fold ? to_upper_ascii(char(t[pos + i])) : char(t[pos + i]);
        if (c != spelling[i])
            return found::none;
    }
    *length = i;
    return found::whole;
}

// Whether t holds key[k..] from pos, each byte in any of its spellings; where it ends in *end.
found key_from(const key_view& key, const joined& t, size_t k, size_t pos, size_t* end,
               int32_t* steps) {
    if (k == key.length) {
        *end = pos;
        return found::whole;
    }
    if (pos == t.size())
        return found::cut;
    if (--*steps < 0) {
        *end = pos;
        return found::whole;
    }
    const auto c = static_cast<unsigned char>(key.plain[k]);
    const char percent[] = {'%', upper_hex_digits[c >> 4], upper_hex_digits[c & 15], '\0'};
    const char plain[] = {char(c), '\0'};
    const char* spellings[6] = {percent};
    size_t count = 1;
    if (c == '/')
        spellings[count++] = "\\/";
    if (const char* const* escapes = html_escapes_of(c); escapes != nullptr) {
        for (size_t i = 0; i < 3 && escapes[i] != nullptr; ++i) spellings[count++] = escapes[i];
    }
    spellings[count++] = plain;  // last: an escape read whole masks more
    found best = found::none;
    for (size_t i = 0; i < count; ++i) {
        size_t length = 0;
        const found here = spelling_at(t, pos, spellings[i], i == 0, &length);
        const found rest =
            here == found::whole ? key_from(key, t, k + 1, pos + length, end, steps) : here;
        if (rest == found::whole)
            return found::whole;
        if (rest == found::cut)
            best = found::cut;
    }
    return best;
}

}  // namespace

const key_view& current_key() {
    key_view& key = key_state;
    if (std::strcmp(key.plain.data(), agent.account_key.data()) == 0)
        return key;
    key.length = copy_cut(key.plain, agent.account_key.data());
    key.starts.fill(false);
    if (key.length > 0) {
        const auto first = static_cast<unsigned char>(key.plain[0]);
        key.starts[first] = true;
        key.starts['%'] = true;
        if (first == '/')
            key.starts['\\'] = true;
        if (html_escapes_of(first) != nullptr)
            key.starts['&'] = true;
    }
    key.start_count = 0;
    for (size_t c = 0; c < key.starts.size(); ++c) {
        if (key.starts[c])
            key.start_bytes[key.start_count++] = static_cast<unsigned char>(c);
    }
    return key;
}

found key_at(const key_view& key, const joined& t, size_t pos, size_t* end) {
    int32_t steps = reading_steps;
    return key_from(key, t, 0, pos, end, &steps);
}

// memchr, not a byte loop: a piece may be long and the key is rare in it.
size_t next_start(const key_view& key, const joined& t, size_t from, size_t end) {
    size_t next = end;
    for (size_t i = 0; i < key.start_count && from < next; ++i) {
        const unsigned char* at = t.piece + (from - t.carry_length);
        const void* found_at = std::memchr(at, key.start_bytes[i], next - from);
        if (found_at != nullptr)
            next = from + size_t(static_cast<const unsigned char*>(found_at) - at);
    }
    return next;
}
