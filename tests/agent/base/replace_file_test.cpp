#include "agent/base/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "tests/support/child_program.h"
#include "tests/support/scratch.h"

namespace {

// The line replaces whatever the file held, longer or shorter, and a missing file is made;
// a link is written through, a device written as it is.
TEST(replace_file_with_line, leaves_exactly_the_line_wherever_the_name_points) {
    scratch_dir dir;
    struct row {
        const char* before;  // null: no file
        const char* line;
    };
    const row rows[] = {
        {nullptr, "198.51.100.23"},
        {"198.51.100.233\r\n", "10.0.0.1"},  // the old line's tail must go
        {"1.2.3.4\n", "203.0.113.250"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        (void)unlink("LASTIP.TXT");
        if (r.before != nullptr)
            dir.write("LASTIP.TXT", r.before);
        EXPECT_TRUE(replace_file_with_line("LASTIP.TXT", r.line));
        EXPECT_EQ(std::string(r.line) + "\n", dir.read("LASTIP.TXT"));
    }

    dir.write("target", "198.51.100.233\n");
    ASSERT_EQ(0, symlink("target", "link"));
    EXPECT_TRUE(replace_file_with_line("link", "10.0.0.1"));
    EXPECT_EQ("10.0.0.1\n", dir.read("target"));

    ASSERT_EQ(0, symlink("/dev/null", "null"));
    EXPECT_TRUE(replace_file_with_line("null", "10.0.0.1"));
    struct stat info {};
    ASSERT_EQ(0, lstat("null", &info));
    EXPECT_TRUE(S_ISLNK(info.st_mode));

    ASSERT_EQ(0, mkfifo("fifo", 0600));
    EXPECT_FALSE(replace_file_with_line("fifo", "10.0.0.1"));
}

mode_t mode_of(const char* name) {
    struct stat info {};
    return lstat(name, &info) == 0 ? info.st_mode : 0;
}

// Whatever stood at the name or at the temporary name before, the result is a file of our own,
// mode 0600, holding the text: an old file's wider mode, a link (replaced, its target left
// alone) and a link left under the temporary name (never written through).
TEST(replace_file_atomically, leaves_a_private_file_with_the_text_whatever_stood_there) {
    scratch_dir dir;
    const mode_t umask_before = umask(0);
    dir.write("target", "kept\n");
    struct row {
        const char* why;
        int (*make)(const scratch_dir& d);  // 0 once in place
    };
    const row rows[] = {
        {"nothing", [](const scratch_dir&) { return 0; }},
        {"a file others can read",
         [](const scratch_dir& d) {
             d.write("ACCEPTED.TXT", "old\n");
             return chmod("ACCEPTED.TXT", 0644);
         }},
        {"a link", [](const scratch_dir&) { return symlink("target", "ACCEPTED.TXT"); }},
        {"a link as the temporary",
         [](const scratch_dir&) { return symlink("target", "ACCEPTED.TXT.new"); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        (void)unlink("ACCEPTED.TXT");
        ASSERT_EQ(0, r.make(dir));
        EXPECT_EQ(0, replace_file_atomically("ACCEPTED.TXT", "198.51.100.23\nh\ne\n", true));
        EXPECT_EQ("198.51.100.23\nh\ne\n", dir.read("ACCEPTED.TXT"));
        EXPECT_EQ(mode_t(S_IFREG | 0600), mode_of("ACCEPTED.TXT"));
        EXPECT_FALSE(dir.exists("ACCEPTED.TXT.new"));
        EXPECT_EQ("kept\n", dir.read("target"));
    }
    umask(umask_before);

    // A folder in its place cannot be replaced: its error, and nothing left behind.
    ASSERT_EQ(0, unlink("ACCEPTED.TXT"));
    ASSERT_EQ(0, mkdir("ACCEPTED.TXT", 0700));
    EXPECT_EQ(EISDIR, replace_file_atomically("ACCEPTED.TXT", "x\n", false));
    EXPECT_FALSE(dir.exists("ACCEPTED.TXT.new"));
}

// On a file system with no room left the new file cannot be written: the old one stays whole
// and no temporary is left. Needs a small tmpfs of its own, in a private mount namespace of a
// child.
TEST(replace_file_atomically, a_full_disk_leaves_the_old_file_whole) {
    constexpr int child_cannot_mount = 77;
    scratch_dir dir;
    child_program child([](int) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mkdir("small", 0700) != 0 || mount("tmpfs", "small", "tmpfs", 0, "size=16k") != 0)
            return child_cannot_mount;
        if (replace_file_atomically("small/ACCEPTED.TXT", "192.0.2.1\nold\nold\n", true) != 0)
            return 90;
        const int filler = open("small/filler", O_WRONLY | O_CREAT, 0600);
        const std::string page(4096, 'f');
        while (filler >= 0 && write(filler, page.data(), page.size()) > 0) {
        }
        const int error =
            replace_file_atomically("small/ACCEPTED.TXT", "198.51.100.23\nnew\nnew\n", true);
        if (error != ENOSPC)
            return 91;
        if (read_file("small/ACCEPTED.TXT") != "192.0.2.1\nold\nold\n")
            return 92;
        return access("small/ACCEPTED.TXT.new", F_OK) == 0 ? 93 : 0;
    });
    ASSERT_TRUE(child.start());
    const int status = child.wait(std::chrono::seconds(10)).status;
    if (status == child_cannot_mount)
        GTEST_SKIP() << "no small tmpfs can be mounted here (needs root and mount namespaces)";
    EXPECT_EQ(0, status) << "91: not ENOSPC, 92: the old file changed, 93: a temporary left";
}

}  // namespace
