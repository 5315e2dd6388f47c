/*
 * Makes one entry of each kind in a scratch folder, then runs a table of names and open flags
 * through open_own_file and compares the descriptor, the not_a_file flag and the error with each
 * row.
 */
#include "agent/base/own_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/scratch.h"

namespace {

// Each kind of thing a name can stand for, opened for reading and for writing. Nothing here
// may wait: a FIFO without a peer would hang a blocking open for good.
TEST(open_own_file, opens_files_links_and_devices_and_refuses_pipes_and_sockets) {
    // The bare names below resolve against the working directory, so this must come first.
    scratch_dir dir;
    dir.write("plain", "text\n");
    ASSERT_EQ(0, symlink("plain", "link"));
    ASSERT_EQ(0, symlink("/dev/null", "null"));
    ASSERT_EQ(0, mkfifo("fifo", 0600));
    ASSERT_EQ(0, mkdir("folder", 0700));
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The size counts the closing zero byte, 7 bytes in all, so the path ends properly.
    std::memcpy(address.sun_path, "socket", sizeof "socket");
    // Binding creates the name in the folder; no listen follows, as only the kind of entry
    // matters.
    ASSERT_EQ(0, bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address));

    struct row {
        const char* name;
        int flags;
        bool opened;
        bool not_a_file;
        // Stays 0 when not_a_file is set: a FIFO gives true and 0, a missing name false and
        // ENOENT.
        int error;
    };
    // clang-format off
    const row rows[] = {
        {"plain",   O_RDONLY,                       true,  false, 0},
        {"link",    O_RDONLY,                       true,  false, 0},
        {"null",    O_RDONLY,                       true,  false, 0},
        {"null",    O_WRONLY | O_APPEND,            true,  false, 0},
        {"folder",  O_RDONLY,                       true,  false, 0},  // the read says EISDIR
        {"folder",  O_WRONLY | O_CREAT | O_APPEND,  false, false, EISDIR},
        {"missing", O_RDONLY,                       false, false, ENOENT},
        {"fifo",    O_RDONLY,                       false, true,  0},
        {"fifo",    O_WRONLY | O_CREAT | O_TRUNC,   false, true,  0},
        {"socket",  O_RDONLY,                       false, true,  0},
        {"socket",  O_WRONLY | O_CREAT | O_APPEND,  false, true,  0},
    };
    // clang-format on
    for (const row& r : rows) {
        // O_RDONLY is 0 on Linux and has no bit to test, so the writing bit tells the rows apart.
        SCOPED_TRACE(std::string(r.name) + ((r.flags & O_WRONLY) ? " for writing" : ""));
        const own_file file = open_own_file(r.name, r.flags);
        EXPECT_EQ(r.opened, file.fd >= 0);
        EXPECT_EQ(r.not_a_file, file.not_a_file);
        EXPECT_EQ(r.error, file.error);
        // A refused row has no descriptor: fcntl would return -1, whose set bits would pass the
        // close-on-exec check.
        if (file.fd >= 0) {
            EXPECT_NE(0, fcntl(file.fd, F_GETFD) & FD_CLOEXEC);
            close(file.fd);
        }
    }
    close(listener);
}

}  // namespace
