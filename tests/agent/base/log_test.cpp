#include "agent/base/log.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/base/own_file.h"
#include "agent/base/state.h"
#include "platform/hooks.h"
#include "tests/support/child_program.h"
#include "tests/support/clocks.h"
#include "tests/support/log_texts.h"
#include "tests/support/scratch.h"

namespace {

constexpr std::time_t march_5_2024 = 1709622489;  // Tue Mar  5 07:08:09 2024 UTC
const std::string stamp = "Tue Mar  5 07:08:09 2024";

// 73 hyphens and the line end.
const std::string rule = std::string(73, '-') + "\n";

// The log at a given verbosity, a fixed clock, and the console captured for the test's span.
class log_test : public testing::Test {
protected:
    explicit log_test(int32_t verbose = 0) : log(verbose) {}

    std::string console_of(void (*write)()) {
        testing::internal::CaptureStdout();
        write();
        return testing::internal::GetCapturedStdout();
    }

    fixed_wall_clock clock{march_5_2024};
    log_capture log;
};

// What the file and the console receive for one level-0 line.
// Every line's text fits the 256-byte line buffer: the file takes at most 255 bytes of it.
TEST_F(log_test, file_gets_255_bytes_of_the_text_and_console_a_trimmed_copy_of_53) {
    struct row {
        std::string text;
        std::string file;     // after "stamp "
        std::string console;  // after "stamp "
    };
    const std::string x60(60, 'x');
    const std::string x53(53, 'x');
    const std::string x50(50, 'x');
    const row rows[] = {
        {"plain", "plain\n", "plain\n"},
        {"", "\n", "\n"},
        {"abc\r\n", "abc\r\n\n", "abc\n"},  // the file keeps the caller's line end
        {x60, x60 + "\n", x53 + "\n"},
        {x53 + "\r\n", x53 + "\r\n\n", x53 + "\n"},
        // Trimming comes before the cut: the control characters inside the first 53 stay.
        {x50 + "\r\nyyy", x50 + "\r\nyyy\n", x50 + "\r\ny\n"},
        {"a\tb\x01", "a\tb\x01\n", "a\tb\n"},
        {std::string(300, 'z'), std::string(255, 'z') + "\n", std::string(53, 'z') + "\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.text));
        const std::string before = log.text();
        testing::internal::CaptureStdout();
        log_message(0, r.text.c_str());
        EXPECT_EQ(stamp + " " + r.console, testing::internal::GetCapturedStdout());
        EXPECT_EQ(before + stamp + " " + r.file, log.text());
    }
}

TEST_F(log_test, writes_a_line_only_when_verbosity_reaches_its_level) {
    struct row {
        int32_t verbose;
        int32_t level;
        bool written;
    };
    // clang-format off
    const row rows[] = {
        {0, 0, true}, {0, 1, false}, {1, 1, true}, {2, 1, true}, {1, 2, false},
        {-1, 0, false},  // a negative VERBOSE silences even errors
        {0, -1, true},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "verbose " << r.verbose << " level " << r.level);
        agent.verbose = r.verbose;
        const std::string before = log.text();
        testing::internal::CaptureStdout();
        log_message(r.level, "traced");
        log_format(r.level, "formatted %d", 7);
        const std::string console = testing::internal::GetCapturedStdout();
        const std::string added = log.text().substr(before.size());
        if (r.written) {
            const std::string both = stamp + " traced\n" + stamp + " formatted 7\n";
            EXPECT_EQ(both, console);
            EXPECT_EQ(both, added);
        } else {
            EXPECT_EQ("", console);
            EXPECT_EQ("", added);
        }
    }
}

TEST_F(log_test, log_format_cuts_at_255_characters) {
    const std::string long_text(400, 'q');
    testing::internal::CaptureStdout();
    log_format(0, "<%s>", long_text.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(stamp + " <" + std::string(254, 'q') + "\n", log.text());
}

TEST_F(log_test, with_the_log_closed_only_the_console_line_is_written) {
    log_close();
    EXPECT_EQ(nullptr, agent.log_stream);
    log_close();  // a second close is harmless
    EXPECT_EQ(stamp + " still here\n", console_of([] { log_message(0, "still here"); }));
    EXPECT_EQ("", console_of([] { log_file_only("dump %d\n", 1); }));
    agent.verbose = 2;
    hex_dump("abc", 3);
    EXPECT_EQ("", log.text());
}

TEST_F(log_test, log_file_only_writes_untimed_text_to_the_file_alone) {
    EXPECT_EQ("", console_of([] { log_file_only("   Period: %d hours\n", 6); }));
    EXPECT_EQ("   Period: 6 hours\n", log.text());
}

// Past 2038 and 2 GiB: a 32-bit build whose time_t and off_t are 32 bits wide wraps the stamp
// to 1903 and refuses to open a log dated after 2038 or larger than 2 GiB. The log is opened as
// the agent opens it at start.
TEST(log_past_2038, a_log_dated_2040_and_over_2_gib_opens_and_takes_a_2040_stamp) {
    constexpr std::time_t january_1_2040 = 2208988800;
    fixed_wall_clock clock(january_1_2040 + 3723);
    scratch_dir dir;
    log_close();
    reset_agent_state();
    dir.write("KORVANE.LOG", "an old line\n");
    constexpr off_t past_2_gib = off_t{3} << 30;  // sparse: no disk is taken
    ASSERT_EQ(0, truncate("KORVANE.LOG", past_2_gib));
    const timespec dated[2] = {{january_1_2040, 0}, {january_1_2040, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, "KORVANE.LOG", dated, 0));
    struct stat info {};
    ASSERT_EQ(0, stat("KORVANE.LOG", &info));
    ASSERT_EQ(january_1_2040, info.st_mtim.tv_sec);

    const own_file log = open_own_file("KORVANE.LOG", O_WRONLY | O_CREAT | O_APPEND);
    ASSERT_GE(log.fd, 0) << "error " << log.error;
    agent.log_stream = fdopen(log.fd, "a");
    ASSERT_NE(nullptr, agent.log_stream);
    testing::internal::CaptureStdout();
    log_message(0, "after 2038");
    const std::string console = testing::internal::GetCapturedStdout();
    log_close();

    const std::string line = "Sun Jan  1 01:02:03 2040 after 2038\n";
    EXPECT_EQ(line, console);
    ASSERT_EQ(0, stat("KORVANE.LOG", &info));
    EXPECT_EQ(past_2_gib + off_t(line.size()), info.st_size);
    const int fd = open("KORVANE.LOG", O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string tail(line.size(), '\0');
    EXPECT_EQ(ssize_t(line.size()), pread(fd, tail.data(), tail.size(), past_2_gib));
    close(fd);
    EXPECT_EQ(line, tail);
    EXPECT_EQ(8u, sizeof(std::time_t));
    EXPECT_EQ(8u, sizeof(off_t));
}

class hex_dump_test : public log_test {
protected:
    hex_dump_test() : log_test(2) {}

    // The dump of bytes, checking on the way that none of it reached the console.
    std::string dump_of(const std::string& bytes) {
        const std::string before = log.text();
        testing::internal::CaptureStdout();
        hex_dump(bytes.data(), int32_t(bytes.size()));
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        return log.text().substr(before.size());
    }
};

TEST_F(hex_dump_test, dumps_a_header_line_in_two_rows) {
    EXPECT_EQ(
        "-------------------------------------------------------------------------\n"
        "000000  43 6F 6E 6E 65 63 74 69-6F 6E 3A 20 6B 65 65 70  Connection: keep  |\n"
        "000010  2D 61 6C 69 76 65 0D 0A                          -alive..          |\n"
        "-------------------------------------------------------------------------\n"
        "\n",
        dump_of("Connection: keep-alive\r\n"));
}

TEST_F(hex_dump_test, fills_a_short_row_with_blanks_and_joins_halves_only_when_both_exist) {
    const std::string blanks(3, ' ');
    struct row {
        std::string bytes;
        std::string line;  // the one row, without its line end
    };
    const row rows[] = {
        {"ABCDEFGH", "000000  41 42 43 44 45 46 47 48 " + std::string(8 * 3, ' ') + " ABCDEFGH" +
                         std::string(8, ' ') + "  |"},
        {"ABCDEFGHI", "000000  41 42 43 44 45 46 47 48-49 " + std::string(7 * 3, ' ') +
                          " ABCDEFGHI" + std::string(7, ' ') + "  |"},
        {"0123456789abcdef",
         "000000  30 31 32 33 34 35 36 37-38 39 61 62 63 64 65 66  "
         "0123456789abcdef  |"},
        // Bytes 127 and below from 32 show as themselves; control bytes and 128 up as dots.
        {std::string("\x00\x1f\x20\x7e\x7f\x80\xff", 7),
         "000000  00 1F 20 7E 7F 80 FF " + std::string(9 * 3, ' ') + " .. ~\x7f.." +
             std::string(9, ' ') + "  |"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.bytes));
        ASSERT_EQ(76u, r.line.size());
        EXPECT_EQ(rule + r.line + "\n" + rule + "\n", dump_of(r.bytes));
    }
}

TEST_F(hex_dump_test, no_bytes_gives_the_two_rules_alone) {
    const std::string empty = rule + rule + "\n";
    EXPECT_EQ(empty, dump_of(""));
    EXPECT_EQ(empty, [&] {
        const std::string before = log.text();
        hex_dump("abc", -5);
        return log.text().substr(before.size());
    }());
}

TEST_F(hex_dump_test, writes_nothing_below_verbosity_2) {
    agent.verbose = 1;
    EXPECT_EQ("", dump_of("abc"));
}

// The Monitor Thread logs while the main thread dumps and then closes the log: every dump must
// stay whole in the file, and no line may go to the closed stream (ASan/TSan catch that).
TEST_F(hex_dump_test, a_dump_stays_whole_and_the_close_stops_writers_safely) {
    testing::internal::CaptureStdout();
    std::atomic<bool> closed{false};
    std::atomic<int> written{0};
    std::thread monitor([&] {
        // Bounded: goes on a while after the close, so some lines meet the closed log.
        for (int i = 0; i < 20000 && !(closed && written > 200); ++i) {
            log_format(0, "monitor line %d", i);
            ++written;
        }
    });
    const std::string request = "Connection: keep-alive\r\n";
    for (int i = 0; i < 50; ++i) hex_dump(request.data(), int32_t(request.size()));
    log_close();
    written = 0;
    closed = true;
    monitor.join();
    testing::internal::GetCapturedStdout();

    std::istringstream file(log.text());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    const std::string bare_rule(73, '-');
    int dumps = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != bare_rule) {
            EXPECT_THAT(lines[i], testing::StartsWith(stamp + " monitor line ")) << "line " << i;
            continue;
        }
        ASSERT_LT(i + 4, lines.size());
        EXPECT_THAT(lines[i + 1], testing::StartsWith("000000  43 6F"));
        EXPECT_THAT(lines[i + 2], testing::StartsWith("000010  2D 61"));
        EXPECT_EQ(bare_rule, lines[i + 3]);
        EXPECT_EQ("", lines[i + 4]);
        i += 4;
        ++dumps;
    }
    EXPECT_EQ(50, dumps);
}

// A signal taken while the main thread dumps a large block: the shutdown must neither wait for
// the dump's end (minutes here) nor let rows follow its last lines. Run in a child, since it
// ends the process.
TEST(log_shutdown, a_long_dump_stops_at_a_row_for_the_last_lines) {
    scratch_dir dir;
    child_program child([](int ready_fd) {
        agent.log_stream = std::fopen("KORVANE.LOG", "a");
        if (agent.log_stream == nullptr)
            return 90;
        agent.verbose = 2;
        // Untouched zero pages: the block costs no memory, its dump millions of rows.
        constexpr size_t big = size_t{256} << 20;
        void* block = std::calloc(big, 1);
        if (block == nullptr)
            return 91;
        std::thread dumper([block] { hex_dump(block, int32_t(big)); });
        dumper.detach();
        struct stat info {};
        while (stat("KORVANE.LOG", &info) == 0 && info.st_size < 4096) std::this_thread::yield();
        child_program::report_ready(ready_fd);
        log_last_lines_and_exit({"CTRL/C typed.", "Program Shutdown"}, 8);
    });
    ASSERT_TRUE(child.start());
    ASSERT_TRUE(child.wait_ready());
    // Generous for a sanitizer on a busy machine; the dump alone takes far longer.
    ASSERT_EQ(8, child.wait(std::chrono::seconds(5)).status);

    std::istringstream file(dir.read("KORVANE.LOG"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_THAT(lines[lines.size() - 2], testing::EndsWith(" CTRL/C typed."));
    EXPECT_THAT(lines.back(), testing::EndsWith(" Program Shutdown"));
    // The dump was cut after a whole row and closed with its rule and empty line.
    EXPECT_EQ("", lines[lines.size() - 3]);
    EXPECT_EQ(std::string(73, '-'), lines[lines.size() - 4]);
    EXPECT_THAT(lines[lines.size() - 5], testing::EndsWith("  |"));
}

// KORVANE.LOG on a file system that fills up, and then has room again: each line reaches the
// file whole or not at all, the console says once that the log is not written, and once that
// it is written again, with the count of lines that were lost. Needs a small tmpfs of its
// own, mounted in a private mount namespace of a child.
TEST(log_full_disk, each_line_is_whole_or_lost_and_both_changes_are_said_once) {
    constexpr int child_cannot_mount = 77;
    constexpr int lines = 300;
    const std::string text(50, 'x');
    scratch_dir dir;
    child_program child([&](int) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mkdir("small", 0700) != 0 || mount("tmpfs", "small", "tmpfs", 0, "size=16k") != 0)
            return child_cannot_mount;
        // Half the room taken, so the log meets the end after about a hundred lines.
        const int filler = open("small/filler", O_WRONLY | O_CREAT, 0600);
        const std::string half(8192, 'f');
        if (filler < 0 || write(filler, half.data(), half.size()) != ssize_t(half.size()))
            return 90;
        close(filler);
        const int console = open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (console < 0 || dup2(console, 1) < 0)
            return 91;
        agent.log_stream = std::fopen("small/KORVANE.LOG", "a");
        if (agent.log_stream == nullptr)
            return 92;
        for (int i = 0; i < lines; ++i) log_format(0, "line %03d %s", i, text.c_str());
        unlink("small/filler");
        log_message(0, "after");
        const std::string kept = read_file("small/KORVANE.LOG");
        std::FILE* copy = std::fopen("log.txt", "w");
        if (copy == nullptr || std::fwrite(kept.data(), 1, kept.size(), copy) != kept.size())
            return 93;
        std::fclose(copy);
        return 0;
    });
    ASSERT_TRUE(child.start());
    const int status = child.wait(std::chrono::seconds(10)).status;
    if (status == child_cannot_mount)
        GTEST_SKIP() << "no small tmpfs can be mounted here (needs root and mount namespaces)";
    ASSERT_EQ(0, status);

    // The file: whole lines 000 to k-1, then the line that says the log is back, then "after".
    std::istringstream file(dir.read("log.txt"));
    std::vector<std::string> texts;
    for (std::string line; std::getline(file, line);) {
        ASSERT_GT(line.size(), stamp.size());
        texts.push_back(line.substr(stamp.size() + 1));
    }
    ASSERT_GE(texts.size(), 3u);
    const int kept = int(texts.size()) - 2;
    ASSERT_LT(kept, lines);
    for (int i = 0; i < kept; ++i) {
        std::array<char, 32> number{};
        std::snprintf(number.data(), number.size(), "line %03d ", i);
        EXPECT_EQ(number.data() + text, texts[size_t(i)]);
    }
    const std::string again =
        "KORVANE.LOG is written again; lines lost: " + std::to_string(lines - kept) + ".";
    EXPECT_EQ(again, texts[size_t(kept)]);
    EXPECT_EQ("after", texts.back());

    const std::string console = dir.read("console.txt");
    EXPECT_EQ(
        1u, count_of(console, " *** ERROR " + std::to_string(ENOSPC) + " writing KORVANE.LOG.\n"));
    EXPECT_EQ(1u, count_of(console, " " + again + "\n"));
    EXPECT_EQ(1u, count_of(console, " *** ERROR "));
}

}  // namespace
