#include "web/key_spelling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "agent/base/state.h"
#include "agent/base/text.h"

namespace {

const char* name_of(found f) {
    return f == found::whole ? "whole" : f == found::cut ? "cut" : "none";
}

// The key set for one test, cleared after it.
class key_spelling_test : public testing::Test {
protected:
    const key_view& use_key(const char* key) {
        copy_cut(agent.account_key, key);
        return current_key();
    }
    ~key_spelling_test() override { agent.account_key.fill('\0'); }
};

// carry and piece read as one text, searched from its first byte.
found search(const key_view& key, const std::string& carry, const std::string& piece, size_t* end) {
    const joined t{reinterpret_cast<const unsigned char*>(carry.data()), carry.size(),
                   reinterpret_cast<const unsigned char*>(piece.data()), piece.size()};
    return key_at(key, t, 0, end);
}

struct spelling_row {
    const char* key;
    const char* text;
    found what;
    size_t end;  // where a whole key ends
};

TEST_F(key_spelling_test, finds_the_key_in_each_spelling_and_where_it_ends) {
    // clang-format off
    const spelling_row rows[] = {
        {"Zq7&w", "Zq7&w and on",     found::whole, 5},
        {"Zq7&w", "Zq7&amp;w",        found::whole, 9},
        {"Zq7&w", "Zq7%26w",          found::whole, 7},
        {"Zq7&w", "%5aq%37%26w",      found::whole, 11},  // hex in either case
        {"a/b",   "a\\/b",            found::whole, 4},
        {"a/b",   "a%2fb",            found::whole, 5},
        {"a'b",   "a&#39;b",          found::whole, 7},
        {"a'b",   "a&#039;b",         found::whole, 8},
        {"a'b",   "a&apos;b",         found::whole, 8},
        {"a\"<>", "a&quot;&lt;&gt;",  found::whole, 15},
        {"a&b",   "a&amp;amp;b",      found::none,  0},   // one escape per byte, not two
        {"Zq7&w", "Zq7&am",           found::cut,   0},   // the text ends inside "&amp;"
        {"Zq7&w", "Zq7%2",            found::cut,   0},
        {"Zq7&w", "Zq7&x",            found::none,  0},
        {"Zq7&w", "Zq7&amp;x",        found::none,  0},
        {"Zq7",   "zq7",              found::none,  0},   // the key's own letters keep their case
        {"Zq7",   "Zq",               found::cut,   0},
        {"a\\b",  "a\\\\b",           found::whole, 4},   // JSON's escapes of '\' and '"'
        {"a\"b",  "a\\\"b",            found::whole, 4},
        // Numeric references, decimal or hex of either case, leading zeros, ';' or none.
        {"a&b",   "a&#38;b",          found::whole, 7},
        {"a&b",   "a&#038b",          found::whole, 7},
        {"a&b",   "a&#x26;b",         found::whole, 8},
        {"a&b",   "a&#X0026;b",       found::whole, 10},
        {"a&b",   "a&#x26b",          found::none,  0},   // the hex digits run on: &#x26b
        {"a'b",   "a&#x27;b",         found::whole, 8},   // Python's html.escape
        {"a+b",   "a&#43;b",          found::whole, 7},   // Go's html/template
        {"ab",    "&#x61;&#x62;",     found::whole, 12},  // any ASCII byte
        {"a&b",   "a&#00000038;b",    found::whole, 13},  // eight digits at most
        {"a&b",   "a&#000000038;b",   found::none,  0},
        {"a&b",   "a&#381;b",         found::none,  0},   // another character
        {"a1",    "&#971",            found::none,  0},   // the digits run on: &#971
        {"a1",    "&#97;1",           found::whole, 6},
        {"a&",    "a&#38",            found::whole, 5},   // the last byte, the text's end
        {"a&b",   "a&#38",            found::cut,   0},
        {"a&b",   "a&#3",             found::cut,   0},
        {"a&b",   "a&#39",            found::none,  0},
        // Named escapes in any case; those HTML reads without ';' that way too.
        {"a&b",   "a&AMP;b",          found::whole, 7},
        {"a&b",   "a&Amp;b",          found::whole, 7},
        {"a&b",   "a&ampb",           found::whole, 6},
        {"a\"b",  "a&QUOTb",          found::whole, 7},
        {"a'b",   "a&APOS;b",         found::whole, 8},
        {"a'b",   "a&aposb",          found::none,  0},   // HTML needs its ';'
        // JSON's \u in either case, form encoding's blank, a percent escape encoded again.
        {"a<b",   "a\\u003cb",        found::whole, 8},
        {"a<b",   "a\\u003Cb",        found::whole, 8},
        {"Zq",    "\\u005a\\u0071",    found::whole, 12},
        {"a b",   "a+b",              found::whole, 3},
        {"a b",   "a%20b",            found::whole, 5},
        {"a&b",   "a%2526b",          found::whole, 7},
        {"a&b",   "a%252fb",          found::none,  0},
        {"a&b",   "a%25",             found::cut,   0},
    };
    // clang-format on
    for (const spelling_row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " in " + row.text);
        const key_view& key = use_key(row.key);
        size_t end = 0;
        const found what = search(key, "", row.text, &end);
        EXPECT_STREQ(name_of(row.what), name_of(what));
        if (row.what == found::whole) {
            EXPECT_EQ(row.end, end);
        }
    }
}

// Every spelling of one byte the search takes, hex in either case.
std::vector<std::string> spellings_of(char c) {
    const auto u = static_cast<unsigned char>(c);
    const auto hex = [](unsigned v, bool lower) {
        return (lower ? lower_hex_digits : upper_hex_digits)[v & 15];
    };
    std::vector<std::string> all = {std::string(1, c)};
    for (const bool lower : {false, true}) {
        const std::string digits = {hex(u >> 4, lower), hex(u, lower)};
        all.push_back("%" + digits);
        all.push_back("%25" + digits);
        all.push_back("\\u00" + digits);
        all.push_back(std::string("&#") + (lower ? "x" : "X") + digits + ";");
        all.push_back("&#x00" + digits);
    }
    const std::string decimal = std::to_string(u);
    all.insert(all.end(), {"&#" + decimal + ";", "&#0" + decimal + ";", "&#" + decimal});
    if (c == '/')
        all.push_back("\\/");
    if (c == '&')
        all.insert(all.end(), {"&amp;", "&AMP;", "&Amp", "&amp"});
    if (c == '\'')
        all.insert(all.end(), {"&apos;", "&APOS;"});
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());  // digits with no letter
    return all;
}

// Every way of writing key, each byte in any of its spellings.
std::vector<std::string> spellings_of(const std::string& key) {
    std::vector<std::string> all = {""};
    for (char c : key) {
        std::vector<std::string> longer;
        for (const std::string& head : all)
            for (const std::string& tail : spellings_of(c)) longer.push_back(head + tail);
        all = std::move(longer);
    }
    return all;
}

// However a reply's pieces fall, the search sees the same: a spelling split anywhere between
// carry and piece is found whole and ends where it ends, and any beginning of one is cut.
TEST_F(key_spelling_test, every_split_of_every_spelling_between_carry_and_piece) {
    const std::string plain = "/&'";
    const key_view& key = use_key(plain.c_str());
    const std::vector<std::string> spellings = spellings_of(plain);
    const std::set<std::string> whole(spellings.begin(), spellings.end());
    ASSERT_EQ(size_t(15 * 14 * 12), spellings.size());
    for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        for (size_t split = 0; split <= spelling.size(); ++split) {
            size_t end = 0;
            ASSERT_EQ(found::whole,
                      search(key, spelling.substr(0, split), spelling.substr(split), &end))
                << "split at " << split;
            ASSERT_EQ(spelling.size(), end) << "split at " << split;
        }
        for (size_t length = 0; length < spelling.size(); ++length) {
            const std::string prefix = spelling.substr(0, length);
            // "&#39" before its ';' at the text's end is the whole key already.
            if (whole.count(prefix) != 0 || whole.count(prefix + ";") != 0)
                continue;
            for (size_t split = 0; split <= length; ++split) {
                size_t end = 0;
                ASSERT_EQ(found::cut,
                          search(key, prefix.substr(0, split), prefix.substr(split), &end))
                    << prefix << " split at " << split;
            }
        }
    }
}

TEST_F(key_spelling_test, next_start_skips_to_a_byte_a_spelling_may_begin_with) {
    const key_view& key = use_key("Zq");
    const std::string carry = "Zq";  // before from: not looked at
    const std::string piece = "abc%5Aq";
    const joined t{reinterpret_cast<const unsigned char*>(carry.data()), carry.size(),
                   reinterpret_cast<const unsigned char*>(piece.data()), piece.size()};
    EXPECT_EQ(carry.size() + 3, next_start(key, t, carry.size(), t.size()));
    EXPECT_EQ(t.size() - 1, next_start(key, t, t.size() - 2, t.size() - 1));  // none: end
}

}  // namespace
