/*
 * Pins down the text of the update request's path and its length limit. build_update_path takes
 * the account from the shared agent state, so the tests fill host_name, email and account_key
 * before they call it, and pass the address as an argument. It returns the length of the path, or
 * -1 with an empty path when the text would be too long.
 */
#include "agent/update_path.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "agent/base/state.h"
#include "agent/base/text.h"
#include "tests/support/scratch.h"

namespace {

void set_account(const char* name, const char* email, const char* key) {
    copy_cut(agent.host_name, name);
    copy_cut(agent.email, email);
    copy_cut(agent.account_key, key);
}

TEST(build_update_path, puts_the_pieces_in_order_with_question_mark_then_ampersands) {
    log_capture log(0);
    struct row {
        const char* name;
        const char* email;
        const char* key;
        const char* path;
    };
    // clang-format off
    const row rows[] = {
        {"home.qel.example", "me@mail.example", "s3cret",
         "/webclient/qelperl.html?qelname=home.qel.example&email=me@mail.example&qelkey=s3cret"
         "&ipaddress=203.0.113.7&system=qeldns&info=1"},
        // A value that does not begin with a graphic character is left out, and the next
        // piece takes the question mark.
        {" x", "me@mail.example", "",
         "/webclient/qelperl.html?email=me@mail.example&ipaddress=203.0.113.7&system=qeldns&info=1"},
        {"", "", "", "/webclient/qelperl.html?ipaddress=203.0.113.7&system=qeldns&info=1"},
        // Blanks, & and = would split the query; bytes above 127 are encoded too.
        {"a b", "x&y=z", "k\xE9y~-._",
         "/webclient/qelperl.html?qelname=a%20b&email=x%26y%3Dz&qelkey=k%E9y~-._"
         "&ipaddress=203.0.113.7&system=qeldns&info=1"},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        set_account(r.name, r.email, r.key);
        std::array<char, 256> path;
        path.fill('#');
        // The length counts the encoded text without its terminating zero: the blank in "a b"
        // becomes %20 and takes three characters.
        EXPECT_EQ(int32_t(std::string(r.path).size()), build_update_path(path, "203.0.113.7"));
        EXPECT_STREQ(r.path, path.data());
    }
}

TEST(build_update_path, refuses_a_path_beyond_240_characters_and_leaves_it_empty) {
    log_capture log(0);
    // With one-letter name and e-mail and the longest address, the key's length decides.
    const std::string fixed_part =
        "/webclient/qelperl.html?qelname=n&email=e&qelkey=&ipaddress=255.255.255.255"
        "&system=qeldns&info=1";
    // The fixed text takes 96 characters, which leaves 144 of the 240 for the key.
    const size_t room = max_update_path - fixed_part.size();
    std::array<char, 256> path;

    copy_cut(agent.host_name, "n");
    copy_cut(agent.email, "e");
    copy_cut(agent.account_key, std::string(room, 'k').c_str());
    // A path of exactly the limit is still accepted.
    EXPECT_EQ(max_update_path, build_update_path(path, "255.255.255.255"));
    EXPECT_EQ(size_t(max_update_path), std::string(path.data()).size());

    struct row {
        const char* why;
        std::string key;
    };
    // A blank becomes %20, so the second key has 143 characters, within the room of 144, but 145
    // once encoded. The third has 255 even before encoding.
    const row rows[] = {
        {"one character too many", std::string(room + 1, 'k')},
        {"encoding makes it too long", std::string(room - 2, 'k') + " "},
        {"a value longer than any path", "k" + std::string(254, ' ')},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        copy_cut(agent.account_key, r.key.c_str());
        // Without the fill, path[0] could still be zero from the row before, and the last check
        // would prove nothing.
        path.fill('#');
        EXPECT_EQ(-1, build_update_path(path, "255.255.255.255"));
        EXPECT_EQ('\0', path[0]);
    }
}

}  // namespace
