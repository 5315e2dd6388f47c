#include "agent/folder_lock.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/child_program.h"
#include "tests/support/log_texts.h"
#include "tests/support/scratch.h"

namespace {

using testing::ElementsAre;

// Each side of a lock is a process of its own (a lock is the process's), run as `user`
// (root, or nobody) in `folder`.
struct side {
    const char* user;
    enum { agent, flock_folder, plain_lock } holds;
};

uid_t uid_of(const char* user) {
    const passwd* entry = getpwnam(user);
    return entry != nullptr ? entry->pw_uid : 0;
}

// Becomes user in folder; false when that fails.
bool become(const char* user, const std::string& folder) {
    const passwd* entry = getpwnam(user);
    if (entry == nullptr)
        return false;
    const gid_t gid = entry->pw_gid;
    const uid_t uid = entry->pw_uid;
    return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 &&
           chdir(folder.c_str()) == 0;
}

// Holds a lock, as side says, until it is killed.
int hold(const side& holder, const std::string& folder, int ready_fd) {
    if (!become(holder.user, folder))
        return 20;
    if (holder.holds == side::agent) {
        log_capture log{0};
        if (!lock_folder())
            return 21;
    } else if (holder.holds == side::flock_folder) {
        const int fd = open(".", O_RDONLY | O_DIRECTORY);
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)
            return 22;
    } else {
        const int fd = open("KORVANE.LCK", O_RDWR | O_CREAT, 0600);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        if (fd < 0 || fcntl(fd, F_SETLK, &whole) != 0)
            return 23;
    }
    child_program::report_ready(ready_fd);
    for (;;) pause();
}

struct lock_case {
    const char* why;
    mode_t folder_mode;
    const char* folder_owner;
    side holder;  // user null: nobody holds a lock
    const char* agent_user;
    std::vector<std::string> lines;  // what the agent says; none: it holds the lock
};

class folder_lock_test : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "the other users' side needs root to take them on";
        ASSERT_EQ(0, chmod(dir.path().c_str(), 0711));  // nobody passes through to its folder
    }
    scratch_dir dir;
};

// The agent's lock against another agent and against other processes and users, in folders
// of the modes the agent meets: two agents in a folder the agent may write but not read
// (0300), in one it may not write (the folder's own lock), another user's lock, a lock taken
// by something that is not an agent.
TEST_F(folder_lock_test, holds_against_agents_and_no_other_user_can_take_it) {
    const std::string running = "*** ERROR - Another agent is running in this folder.";
    const std::string in_use = "*** ERROR - This folder is in use: another process holds its lock.";
    // clang-format off
    const lock_case rows[] = {
        {"two agents, folder 0300", 0300, "nobody", {"nobody", side::agent}, "nobody", {running}},
        {"two agents, folder 0700", 0700, "nobody", {"nobody", side::agent}, "nobody", {running}},
        {"two agents, a folder they cannot write", 0500, "nobody", {"nobody", side::agent},
         "nobody", {in_use}},
        {"another user's lock on the folder", 0755, "root", {"nobody", side::flock_folder}, "root",
         {}},
        {"a lock not an agent's", 0700, "nobody", {"nobody", side::plain_lock}, "nobody", {in_use}},
        {"a folder it can neither read nor write", 0100, "nobody", {nullptr, side::agent},
         "nobody", {"*** ERROR 13 locking this folder."}},
    };
    // clang-format on
    for (const lock_case& row : rows) {
        SCOPED_TRACE(row.why);
        const std::string folder = dir.path() + "/f";
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        ASSERT_EQ(0, chown(folder.c_str(), uid_of(row.folder_owner), 0));
        ASSERT_EQ(0, chmod(folder.c_str(), row.folder_mode));

        child_program holder([&](int ready_fd) { return hold(row.holder, folder, ready_fd); });
        if (row.holder.user != nullptr) {
            ASSERT_TRUE(holder.start());
            ASSERT_TRUE(holder.wait_ready());
        }
        const std::string log_path = dir.path() + "/agent.log";
        child_program agent([&](int) {
            if (!become(row.agent_user, folder))
                return 20;
            log_capture log{0};
            const bool locked = lock_folder();
            const std::vector<std::string> said = log_texts(log.text());
            return locked == row.lines.empty() && said == row.lines ? 0 : 1;
        });
        ASSERT_TRUE(agent.start());
        EXPECT_EQ(0, agent.wait(std::chrono::seconds(10)).status);
        holder.send_signal(SIGKILL);
        (void)holder.wait(std::chrono::seconds(10));
        ASSERT_EQ(0, std::system(("rm -rf " + folder).c_str()));
    }
}

// The lock file: 0600, the holder's number in it, and a link in its place refused.
TEST_F(folder_lock_test, the_file_is_the_agents_alone) {
    child_program agent([](int) {
        log_capture log{0};
        if (!lock_folder())
            return 1;
        struct stat info {};
        if (stat("KORVANE.LCK", &info) != 0 || (info.st_mode & 0777) != 0600)
            return 2;
        const std::string number = std::to_string(getpid()) + "\n";
        return read_file("KORVANE.LCK") == number ? 0 : 3;
    });
    ASSERT_TRUE(agent.start());
    EXPECT_EQ(0, agent.wait(std::chrono::seconds(10)).status);

    ASSERT_EQ(0, std::remove("KORVANE.LCK"));
    ASSERT_EQ(0, symlink("/tmp", "KORVANE.LCK"));
    log_capture log{0};
    EXPECT_FALSE(lock_folder());
    EXPECT_THAT(
        log_texts(log.text()),
        ElementsAre(
            "*** ERROR - \"KORVANE.LCK\" is not the agent's: not a regular file of its user."));
}

}  // namespace
