/*
 * Runs report_status on scratch folders and checks both its return value and the text it prints.
 * Each test lays out the record, last address, log or lock it needs, and the report helper turns
 * one call into a status and a captured string. Status 0 is expected where the last address seen
 * matches the accepted one, and 1 where it does not, where no address is known, or where the
 * folder cannot be opened. A running agent is played by the test process itself holding a lock, so
 * the expected pid is its own.
 */
#include "agent/status_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <set>
#include <string>

#include "tests/support/scratch.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// Skips names that start with a dot, which drops "." and ".." but hidden files too. A folder that
// cannot be opened gives an empty set.
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
        if (entry->d_name[0] != '.')
            names.insert(entry->d_name);
    }
    if (dir != nullptr)
        closedir(dir);
    return names;
}

int report(const std::string& folder, std::string* out) {
    testing::internal::CaptureStdout();
    const int status = report_status(folder.c_str());
    *out = testing::internal::GetCapturedStdout();
    return status;
}

// A folder an agent runs in and holds: the record, the address seen, the holder by its pid,
// the log's last error or warning (its control bytes dotted), and nothing written or taken.
TEST(report_status_test, tells_a_running_agents_folder_without_touching_it) {
    scratch_dir dir;
    dir.write("ACCEPTED.TXT", "198.51.100.7\nhome.qel.example\nme@mail.example\n");
    dir.write("LASTIP.TXT", "198.51.100.7\r\n");
    dir.write("KORVANE.LOG",
              "Fri Jan  1 01:00:00 2027 *** ERROR 10061 in connect_socket() connecting.\n"
              "Fri Jan  1 01:05:00 2027 ** WARNING - Update server silent;\x1b[2J retry.\n"
              "Fri Jan  1 01:10:00 2027 IP Address = 198.51.100.7\n");
    // An flock lock belongs to the open file description, not to the process, so a separate open
    // of the folder meets this one as a conflict even inside the same process.
    const int held = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(0, flock(held, LOCK_EX | LOCK_NB));
    const std::set<std::string> before = names_in(dir.path());

    std::string out;
    EXPECT_EQ(0, report(dir.path(), &out));
    EXPECT_THAT(out, HasSubstr("Folder: " + dir.path() + "\n"));
    EXPECT_THAT(out, HasSubstr("Last accepted: 198.51.100.7 for home.qel.example, recorded "));
    EXPECT_THAT(out, HasSubstr("Last seen: 198.51.100.7\n"));
    EXPECT_THAT(out, HasSubstr("Agent: running (process " + std::to_string(getpid()) + ")\n"));
    EXPECT_THAT(out, HasSubstr("Last error or warning: Fri Jan  1 01:05:00 2027 ** WARNING - "
                               "Update server silent;.[2J retry.\n"));
    EXPECT_THAT(out, HasSubstr("Up to date: the last address seen is the one accepted.\n"));
    // The address stands in the third line of ACCEPTED.TXT, yet the report must not show it.
    EXPECT_THAT(out, Not(HasSubstr("me@mail.example")));

    EXPECT_EQ(before, names_in(dir.path()));
    // A second open is a new description, so its non-blocking lock succeeds only if nothing else
    // still holds one; a lock left behind by the report would fail here at once instead of
    // hanging.
    const int other = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(0, flock(held, LOCK_UN));
    EXPECT_EQ(0, flock(other, LOCK_EX | LOCK_NB)) << "the lock is free once its holder lets go";
    close(other);
    close(held);
}

// The agent's own lock, a write lock on KORVANE.LCK, names its holder too.
TEST(report_status_test, tells_the_holder_of_the_lock_file) {
    scratch_dir dir;
    dir.write("KORVANE.LCK", "");
    // Opened for writing too, since fcntl grants a write lock only on a writable descriptor.
    const int held = open((dir.path() + "/KORVANE.LCK").c_str(), O_RDWR);
    // The zeroed start and length cover the whole file, however long it grows. The word struct is
    // needed because flock also names a function.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(0, fcntl(held, F_SETLK, &whole));
    std::string out;
    // Status 1 although an agent runs: the folder has no address files, and the status follows the
    // addresses, not the lock.
    EXPECT_EQ(1, report(dir.path(), &out));
    EXPECT_THAT(out, HasSubstr("Agent: running (process " + std::to_string(getpid()) + ")\n"));
    close(held);  // drops the lock
    EXPECT_EQ(1, report(dir.path(), &out));
    EXPECT_THAT(out, HasSubstr("Agent: not running\n"));
}

// The verdict and its status, from what was accepted and what was seen.
TEST(report_status_test, is_up_to_date_only_when_the_address_seen_was_accepted) {
    struct row {
        const char* accepted;  // ACCEPTED.TXT, or null for none
        const char* seen;      // LASTIP.TXT, or null for none
        int status;
        // A part of the output, not all of it; a row with several lines in one string also fixes
        // their order.
        const char* lines;
    };
    // clang-format off
    const row rows[] = {
        {"198.51.100.7\nh\ne\n", "198.51.100.8\n", 1, "Last accepted: 198.51.100.7 for h, recorded "},
        {"198.51.100.7\nh\ne\n", "198.51.100.8\n", 1, "Not up to date: the last address seen has not been accepted.\n"},
        {"\nh\ne\n",             "198.51.100.8\n", 1, "Last accepted: none (recorded "},
        {nullptr,                "198.51.100.8\n", 1, "Last accepted: none (no ACCEPTED.TXT)\n"},
        {nullptr,                nullptr,          1, "Last seen: none\nAgent: not running\nLast error or warning: none\nNot up to date: no address has been seen.\n"},
        {"\nh\ne\n",             "\n",             1, "Not up to date: no address has been seen.\n"},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.lines);
        // A new folder for each row, so a null entry really means the file is absent.
        scratch_dir dir;
        if (r.accepted != nullptr)
            dir.write("ACCEPTED.TXT", r.accepted);
        if (r.seen != nullptr)
            dir.write("LASTIP.TXT", r.seen);
        std::string out;
        EXPECT_EQ(r.status, report(dir.path(), &out));
        EXPECT_THAT(out, HasSubstr(r.lines));
    }
    std::string out;
    EXPECT_EQ(1, report("/nonexistent/korvane", &out));
    // Compared whole: after a failed open, this line is all that is printed, with no verdict.
    EXPECT_EQ(
        "Folder: /nonexistent/korvane cannot be opened (error 2, No such file or directory)\n",
        out);
}

}  // namespace
