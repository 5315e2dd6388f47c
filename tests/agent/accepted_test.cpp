#include "agent/accepted.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/base/state.h"
#include "agent/base/text.h"
#include "tests/support/log_texts.h"
#include "tests/support/scratch.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const std::string account = "\nhome.qel.example\nme@mail.example\n";  // the lines after the address

class accepted_test : public testing::Test {
protected:
    accepted_test() {
        copy_cut(agent.host_name, "home.qel.example");
        copy_cut(agent.email, "me@mail.example");
        copy_cut(agent.account_key, "Zq7-secret");
    }

    std::vector<std::string> lines() const { return log_texts(log.text()); }

    scratch_dir dir;
    log_capture log{0};
};

// What the start takes as accepted, from LASTIP.TXT's line and the record, and the record it
// leaves behind.
TEST_F(accepted_test, the_start_takes_only_what_the_record_holds_for_this_account) {
    struct row {
        const char* why;
        const char* seen;    // LASTIP.TXT's line
        const char* before;  // the record; null: none
        const char* last_ip;
        std::string after;
    };
    const std::string other_name = "198.51.100.1\nother.qel.example\nme@mail.example\n";
    const std::string other_email = "198.51.100.1\nhome.qel.example\nyou@mail.example\n";
    // clang-format off
    const row rows[] = {
        {"a folder from before: taken, and recorded", "192.0.2.7", nullptr, "192.0.2.7",
         "192.0.2.7" + account},
        {"a fresh folder: a record of no address", "", nullptr, "", account},
        {"seen but never accepted", "192.0.2.7", "198.51.100.1\nhome.qel.example\nme@mail.example\n",
         "198.51.100.1", "198.51.100.1" + account},
        {"LASTIP.TXT removed", "", "198.51.100.1\nhome.qel.example\nme@mail.example\n", "",
         "198.51.100.1" + account},
        {"a changed QELNAME", "198.51.100.1", other_name.c_str(), "", other_name},
        {"a changed EMAIL", "198.51.100.1", other_email.c_str(), "", other_email},
        {"CR LF line ends", "198.51.100.1", "198.51.100.1\r\nhome.qel.example\r\nme@mail.example\r\n",
         "198.51.100.1", "198.51.100.1\r\nhome.qel.example\r\nme@mail.example\r\n"},
        {"the first pass's address, never accepted", "192.0.2.7", account.c_str(), "", account},
        {"a record cut short counts for nothing", "198.51.100.1", "198.51.100.1\nhome.qel.example",
         "", "198.51.100.1\nhome.qel.example"},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        std::remove("ACCEPTED.TXT");
        if (r.before != nullptr)
            dir.write("ACCEPTED.TXT", r.before);
        copy_cut(agent.last_ip, "203.0.113.99");
        load_accepted(r.seen);
        EXPECT_STREQ(r.last_ip, agent.last_ip.data());
        EXPECT_EQ(r.after, dir.read("ACCEPTED.TXT"));
    }
    EXPECT_THAT(lines(), IsEmpty());
}

// Only result 200 records, with the account it was sent for and never the key.
TEST_F(accepted_test, an_accepted_update_is_recorded_privately_without_the_key) {
    dir.write("ACCEPTED.TXT", "192.0.2.7" + account);
    copy_cut(agent.current_ip, "198.51.100.23");
    record_accepted();
    EXPECT_EQ("198.51.100.23" + account, dir.read("ACCEPTED.TXT"));
    struct stat info {};
    ASSERT_EQ(0, stat("ACCEPTED.TXT", &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    EXPECT_THAT(lines(), IsEmpty());
}

// A record that cannot be written is said once while it fails, and again once it has been
// written and fails anew. A folder from before whose record cannot be made takes nothing as
// accepted: it would otherwise take every address it sees.
TEST_F(accepted_test, a_record_that_cannot_be_written_is_said_once_and_nothing_is_taken) {
    const std::string warning = "** WARNING - Error 21 writing ACCEPTED.TXT.";
    copy_cut(agent.current_ip, "198.51.100.23");
    record_accepted();  // whatever an earlier test left, the record is written now
    ASSERT_EQ(0, std::remove("ACCEPTED.TXT"));
    // A folder under the temporary name: the new file cannot be made (EISDIR).
    ASSERT_EQ(0, mkdir("ACCEPTED.TXT.new", 0700));

    load_accepted("192.0.2.7");
    EXPECT_STREQ("", agent.last_ip.data());
    EXPECT_FALSE(agent.record_on_disk);  // so LASTIP.TXT is left alone
    record_accepted();
    EXPECT_THAT(lines(), ElementsAre(warning));
    EXPECT_FALSE(dir.exists("ACCEPTED.TXT"));
    EXPECT_FALSE(agent.record_on_disk);

    ASSERT_EQ(0, rmdir("ACCEPTED.TXT.new"));
    record_accepted();
    EXPECT_EQ("198.51.100.23" + account, dir.read("ACCEPTED.TXT"));
    EXPECT_TRUE(agent.record_on_disk);
    ASSERT_EQ(0, mkdir("ACCEPTED.TXT.new", 0700));
    record_accepted();
    EXPECT_THAT(lines(), ElementsAre(warning, warning));
    EXPECT_EQ("198.51.100.23" + account, dir.read("ACCEPTED.TXT"));
}

}  // namespace
