#include "web/key_spelling.h"

#include <cstring>

#include "agent/base/state.h"
#include "agent/base/text.h"

namespace {

// Ways of reading one place as the key tried before it is taken as the key: a key full of '&'
// or '%' could be read a great many ways, and masking too much is the safe side.
constexpr int32_t reading_steps = 4096;

// The named HTML escapes, matched in any case: what HTML decodes as the byte. A name the
// standard also reads without its ';' is tried that way too, after the one with it.
struct named_escape {
    unsigned char byte;
    const char* with_semicolon;  // upper case: the text is folded to compare
    const char* without;         // null: HTML needs the ';'
};
constexpr named_escape named_escapes[] = {
    {'&', "&AMP;", "&AMP"},   {'<', "&LT;", "&LT"},      {'>', "&GT;", "&GT"},
    {'"', "&QUOT;", "&QUOT"}, {'\'', "&APOS;", nullptr},
};

// Digits of a numeric character reference tried at most: encoders write two to four
// ("&#39;", "&#039;", "&#x0027;"); a longer run is not taken for the byte.
constexpr size_t reference_digits = 8;

const named_escape* named_escape_of(unsigned char c) {
    for (const named_escape& row : named_escapes) {
        if (row.byte == c)
            return &row;
    }
    return nullptr;
}

// Bytes that HTML and JSON may write as a number (&#38; &#x26; \u0026): the ASCII ones. A
// byte of a UTF-8 character stands for no number alone.
bool has_number(unsigned char c) {
    return c < 0x80;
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

// Whether a numeric character reference of c stands in t at pos: "&#" and decimal digits or
// "&#x" (either case) and hex digits of either case, leading zeros allowed, then a ';' or
// not; its length in *length. A text that ends within the digits is cut, unless what it
// holds already is c and c is the key's last byte (last): masking more is the safe side.
found reference_at(const joined& t, size_t pos, unsigned char c, bool last, size_t* length) {
    size_t i = pos;
    for (const char expected : {'&', '#'}) {
        if (i == t.size())
            return found::cut;
        if (char(t[i]) != expected)
            return found::none;
        ++i;
    }
    if (i == t.size())
        return found::cut;
    const bool hex = t[i] == 'x' || t[i] == 'X';
    if (hex)
        ++i;
    const size_t first_digit = i;
    uint32_t value = 0;
    for (; i < t.size() && i - first_digit <= reference_digits; ++i) {
        const int digit = hex ? hex_value(t[i]) : is_digit(t[i]) ? int(t[i] - '0') : -1;
        if (digit < 0)
            break;
        if (value <= 0xFFFF)  // one above any byte is enough to rule it out
            value = value * (hex ? 16 : 10) + uint32_t(digit);
    }
    const size_t digits = i - first_digit;
    if (digits > reference_digits)
        return found::none;
    if (i == t.size()) {  // more digits or the ';' may follow in the next piece
        if (digits > 0 && value == c && last) {
            *length = i - pos;
            return found::whole;
        }
        // More digits only make a number larger, and none may follow the last one.
        const bool ruled_out = value > c || (digits == reference_digits && value != c);
        return ruled_out ? found::none : found::cut;
    }
    if (digits == 0 || value != c)
        return found::none;
    if (t[i] == ';')
        ++i;
    *length = i - pos;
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
    const char high = upper_hex_digits[c >> 4];
    const char low = upper_hex_digits[c & 15];
    // Folded spellings compare the text's letters in upper case: hex digits, escape names.
    const char percent[] = {'%', high, low, '\0'};
    const char percent_again[] = {'%', '2', '5', high, low, '\0'};      // a proxy's re-encoding
    const char json_number[] = {'\\', 'U', '0', '0', high, low, '\0'};  // \u0026, folded
    const char plain[] = {char(c), '\0'};
    struct spelling {
        const char* text;
        bool fold;
    };
    spelling spellings[10] = {{percent, true}, {percent_again, true}};
    size_t count = 2;
    if (has_number(c))
        spellings[count++] = {json_number, true};
    if (c == '/')
        spellings[count++] = {"\\/", false};
    if (c == '"')
        spellings[count++] = {"\\\"", false};
    if (c == '\\')
        spellings[count++] = {"\\\\", false};
    if (c == ' ')
        spellings[count++] = {"+", false};  // form encoding's blank
    if (const named_escape* named = named_escape_of(c); named != nullptr) {
        spellings[count++] = {named->with_semicolon, true};
        if (named->without != nullptr)
            spellings[count++] = {named->without, true};
    }
    spellings[count++] = {plain, false};  // last: an escape read whole masks more
    found best = found::none;
    const auto go_on = [&](found here, size_t length) {
        const found rest =
            here == found::whole ? key_from(key, t, k + 1, pos + length, end, steps) : here;
        if (rest == found::cut)
            best = found::cut;
        return rest == found::whole;
    };
    if (has_number(c)) {
        size_t length = 0;
        const found here = reference_at(t, pos, c, k + 1 == key.length, &length);
        if (go_on(here, length))
            return found::whole;
    }
    for (size_t i = 0; i < count; ++i) {
        size_t length = 0;
        const found here = spelling_at(t, pos, spellings[i].text, spellings[i].fold, &length);
        if (go_on(here, length))
            return found::whole;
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
        if (has_number(first)) {  // &#38; and \u0026 spell every ASCII byte
            key.starts['&'] = true;
            key.starts['\\'] = true;
        }
        if (first == ' ')
            key.starts['+'] = true;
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
