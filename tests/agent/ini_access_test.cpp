#include "agent/ini_access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/log_texts.h"
#include "tests/support/scratch.h"

namespace {

// A fresh folder for KORVANE.INI, the log in a file.
class ini_access_test : public testing::Test {
protected:
    // The lines one check writes to the log; its console copy is captured and dropped.
    std::vector<std::string> check() {
        const size_t before = log.text().size();
        const int fd = open("KORVANE.INI", O_RDONLY | O_CLOEXEC);
        testing::internal::CaptureStdout();
        warn_if_ini_exposed(fd, "KORVANE.INI");
        (void)testing::internal::GetCapturedStdout();
        if (fd >= 0)
            close(fd);
        return log_texts(log.text().substr(before));
    }

    scratch_dir dir;
    log_capture log{0};
};

TEST_F(ini_access_test, warns_when_others_may_read_or_write_the_file) {
    struct row {
        mode_t mode;
        const char* warning;  // null: none
    };
    const row rows[] = {
        {0600, nullptr},
        {0400, nullptr},
        {0700, nullptr},
        {0640,
         "** WARNING - \"KORVANE.INI\" can be read by other users (mode 0640): chmod 600 KORVANE.INI."},
        {0604,
         "** WARNING - \"KORVANE.INI\" can be read by other users (mode 0604): chmod 600 KORVANE.INI."},
        {0620,
         "** WARNING - \"KORVANE.INI\" can be written by other users (mode 0620): chmod 600 KORVANE.INI."},
        {0602,
         "** WARNING - \"KORVANE.INI\" can be written by other users (mode 0602): chmod 600 KORVANE.INI."},
        {0666,
         "** WARNING - \"KORVANE.INI\" can be read and written by other users (mode 0666): chmod 600 KORVANE.INI."},
        {04644,
         "** WARNING - \"KORVANE.INI\" can be read by other users (mode 4644): chmod 600 KORVANE.INI."},
    };
    dir.write("KORVANE.INI", "QELKEY: s3cret\n");
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        ASSERT_EQ(0, chmod("KORVANE.INI", r.mode));
        const std::vector<std::string> lines = check();
        if (r.warning == nullptr)
            EXPECT_THAT(lines, testing::IsEmpty());
        else
            EXPECT_THAT(lines, testing::ElementsAre(r.warning));
    }
}

// read_ini says why a missing or unreadable file cannot be read; this check adds nothing.
TEST_F(ini_access_test, a_missing_file_gets_no_line) {
    EXPECT_THAT(check(), testing::IsEmpty());
}

// The file examined is the one open on the descriptor, not whatever the name points to by then.
TEST_F(ini_access_test, examines_the_file_open_on_the_descriptor) {
    dir.write("KORVANE.INI", "QELKEY: s3cret\n");
    ASSERT_EQ(0, chmod("KORVANE.INI", 0600));
    const int fd = open("KORVANE.INI", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    dir.write("other.ini", "QELKEY: s3cret\n");
    ASSERT_EQ(0, chmod("other.ini", 0666));
    ASSERT_EQ(0, rename("other.ini", "KORVANE.INI"));
    const size_t before = log.text().size();
    testing::internal::CaptureStdout();
    warn_if_ini_exposed(fd, "KORVANE.INI");
    (void)testing::internal::GetCapturedStdout();
    close(fd);
    EXPECT_THAT(log_texts(log.text().substr(before)), testing::IsEmpty());
}

}  // namespace
