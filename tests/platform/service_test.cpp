// The notify socket and the journal check, on real sockets and files.

#include "platform/service.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/notify_listener.h"
#include "tests/support/scratch.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// Each row opens one address and checks the class it gets, that a descriptor exists exactly when
// the class is opened, and that a closed target refuses to send.
TEST(notify_open, tells_usable_addresses_from_the_others) {
    struct row {
        const char* name;
        std::string text;
        platform::notify_address expected;
    };
    // The length rows sit on both sides of the limit. With the 108 bytes of sun_path on Linux, a
    // path needs one byte for its terminating zero, so 107 characters open and 108 do not. An
    // abstract name needs no terminator and its @ stands for the leading zero byte, so 108
    // characters still open and 109 do not.
    const row rows[] = {
        {"unset", "", platform::notify_address::none},
        {"relative path", "run/notify", platform::notify_address::unusable},
        {"a lone @", "@", platform::notify_address::unusable},
        {"a lone slash", "/", platform::notify_address::unusable},
        {"vsock form", "vsock:2:1234", platform::notify_address::unusable},
        {"path that fills sun_path", "/" + std::string(sizeof(sockaddr_un::sun_path) - 1, 'p'),
         platform::notify_address::unusable},
        {"longest path", "/" + std::string(sizeof(sockaddr_un::sun_path) - 2, 'p'),
         platform::notify_address::opened},
        {"abstract name that fills sun_path",
         "@" + std::string(sizeof(sockaddr_un::sun_path) - 1, 'a'),
         platform::notify_address::opened},
        {"abstract name one too long", "@" + std::string(sizeof(sockaddr_un::sun_path), 'a'),
         platform::notify_address::unusable},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        platform::notify_target target;
        EXPECT_EQ(r.expected, platform::notify_open(r.text.c_str(), target, nullptr));
        EXPECT_EQ(r.expected == platform::notify_address::opened, target.fd >= 0);
        // Closing runs for the rows that never opened too, so it has to accept a target without a
        // descriptor.
        platform::notify_close(target);
        EXPECT_FALSE(platform::notify_send(target, "READY=1"));
    }
    // A null pointer, which getenv gives for an unset variable, counts as none just like the empty
    // text in the table.
    platform::notify_target target;
    EXPECT_EQ(platform::notify_address::none, platform::notify_open(nullptr, target, nullptr));
}

// A manager bound to an abstract name only takes a datagram addressed with the exact length;
// one padded to the whole of sun_path names another socket and is refused.
TEST(notify_send, reaches_path_and_abstract_sockets) {
    scratch_dir dir;
    // Abstract names have no file in the scratch directory to keep them apart, so the process id
    // keeps parallel test runs from colliding.
    const std::string addresses[] = {
        dir.path() + "/notify",
        "@korvane-test-" + std::to_string(getpid()),
    };
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        notify_listener manager(address);
        ASSERT_TRUE(manager.bound());
        platform::notify_target target;
        ASSERT_EQ(platform::notify_address::opened,
                  platform::notify_open(address.c_str(), target, nullptr));
        EXPECT_TRUE(platform::notify_send(target, "READY=1\nSTATUS=Checking the address"));
        EXPECT_TRUE(platform::notify_send(target, "WATCHDOG=1"));
        // Unix datagrams arrive in the order sent, so once the second message is in, the first is
        // too and the full list can be compared.
        EXPECT_TRUE(manager.wait_for("WATCHDOG=1", 5s));
        EXPECT_THAT(manager.messages(),
                    ElementsAre("READY=1\nSTATUS=Checking the address", "WATCHDOG=1"));
        platform::notify_close(target);
    }
}

// Opening succeeds with nothing bound at the path, so a missing manager shows only in the result
// of the send.
TEST(notify_send, a_manager_that_is_gone_drops_the_message) {
    scratch_dir dir;
    const std::string address = dir.path() + "/gone";
    platform::notify_target target;
    ASSERT_EQ(platform::notify_address::opened,
              platform::notify_open(address.c_str(), target, nullptr));
    EXPECT_FALSE(platform::notify_send(target, "READY=1"));
    platform::notify_close(target);
}

TEST(stream_is_journal, matches_device_and_inode_exactly) {
    scratch_dir dir;
    dir.write("out", "");
    const int fd = open((dir.path() + "/out").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    struct stat st {};
    // The expected numbers come from the open descriptor itself, so the test holds on whatever
    // file system has the scratch directory.
    ASSERT_EQ(0, fstat(fd, &st));
    const std::string dev = std::to_string(st.st_dev);
    const std::string ino = std::to_string(st.st_ino);
    struct row {
        std::string text;
        bool expected;
    };
    // Only the first row matches. The others change one number by one, add or drop a part, or give
    // a device number too large for 64 bits, so a parser that stops early or wraps around would
    // fail here.
    const row rows[] = {
        {dev + ":" + ino, true},
        {dev + ":" + std::to_string(st.st_ino + 1), false},
        {std::to_string(st.st_dev + 1) + ":" + ino, false},
        {dev + ":" + ino + "x", false},
        {dev + ":" + ino + ":", false},
        {dev + ":", false},
        {":" + ino, false},
        {dev + " " + ino, false},
        {"-" + dev + ":" + ino, false},
        {"99999999999999999999999:" + ino, false},
        {"", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(r.expected, platform::stream_is_journal(r.text.c_str(), fd));
    }
    EXPECT_FALSE(platform::stream_is_journal(nullptr, fd));
    // The text is the matching one, so only the bad descriptor can make this false.
    EXPECT_FALSE(platform::stream_is_journal((dev + ":" + ino).c_str(), -1));
    close(fd);
}

}  // namespace
