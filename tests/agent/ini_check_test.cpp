#include "agent/ini_check.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "tests/support/scratch.h"

namespace {

// The check loads the key as the agent does, so a core file of it must not hold the key
// either: core files are off once it has run, whatever they were before.
TEST(ini_check_test, the_check_turns_core_files_off_before_it_loads_the_key) {
    scratch_dir dir;
    log_capture log{0};
    dir.write("KORVANE.INI", "QELNAME: h.example\nEMAIL: e@mail.example\nQELKEY: s3cret\n");
    rlimit core{};
    ASSERT_EQ(0, getrlimit(RLIMIT_CORE, &core));
    if (core.rlim_max == 0)
        GTEST_SKIP() << "core files are off for this test already";
    core.rlim_cur = core.rlim_max;
    ASSERT_EQ(0, setrlimit(RLIMIT_CORE, &core));
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, check_ini("KORVANE.INI"));
    (void)testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, getrlimit(RLIMIT_CORE, &core));
    EXPECT_EQ(0u, core.rlim_cur);
}

}  // namespace
