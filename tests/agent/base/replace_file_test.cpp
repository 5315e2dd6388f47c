#include "agent/base/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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

}  // namespace
