#include "web/key_spelling.h"

#include <gtest/gtest.h>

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
        {"a\\b",  "a\\\\b",           found::none,  0},   // only '/' is written "\/"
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
    const auto hex = [](unsigned v) { return upper_hex_digits[v & 15]; };
    const auto u = static_cast<unsigned char>(c);
    std::string upper = {'%', hex(u >> 4), hex(u)};
    std::string lower = upper;
    for (char& h : lower) h = (h >= 'A' && h <= 'F') ? char(h - 'A' + 'a') : h;
    std::vector<std::string> all = {std::string(1, c), upper};
    if (lower != upper)
        all.push_back(lower);
    if (c == '/')
        all.push_back("\\/");
    if (c == '&')
        all.push_back("&amp;");
    if (c == '\'')
        all.insert(all.end(), {"&#39;", "&#039;", "&apos;"});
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
    const std::string plain = "Z/&'x";
    const key_view& key = use_key(plain.c_str());
    const std::vector<std::string> spellings = spellings_of(plain);
    ASSERT_EQ(size_t(3 * 4 * 3 * 5 * 2), spellings.size());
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
