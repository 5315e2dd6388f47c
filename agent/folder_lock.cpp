#include "agent/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "agent/base/format.h"
#include "agent/base/log.h"
#include "agent/base/text.h"

namespace {

bool say_failure(int error) {
    log_format(0, "*** ERROR %d locking this folder.", error);
    return false;
}

bool say_not_ours() {
    log_message(0,
                "*** ERROR - \"KORVANE.LCK\" is not the agent's: not a regular file of its user.");
    return false;
}

bool say_in_use() {
    log_message(0, "*** ERROR - This folder is in use: another process holds its lock.");
    return false;
}

// The number the holder wrote in the file, or 0.
int32_t written_holder(int fd) {
    std::array<char, 32> text{};
    const ssize_t n = pread(fd, text.data(), text.size() - 1, 0);
    if (n <= 0)
        return 0;
    text[size_t(n)] = '\0';
    return leading_number(text.data());
}

// A folder the agent cannot make KORVANE.LCK in: the folder's own lock, which any user who
// may read the folder could take too, but which is what an agent in such a folder has.
bool lock_the_folder_itself() {
    const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return say_failure(errno);
    if (flock(folder, LOCK_EX | LOCK_NB) == 0)
        return true;  // the descriptor stays open, and the lock held, to the end
    const int error = errno;
    close(folder);
    return error == EWOULDBLOCK ? say_in_use() : say_failure(error);
}

}  // namespace

bool lock_folder() {
    // O_NOFOLLOW and O_NONBLOCK: a link planted in its place is not followed, and a FIFO
    // there cannot hold the start.
    const int fd = open("KORVANE.LCK",
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        const int error = errno;
        struct stat there {};
        const bool missing = lstat("KORVANE.LCK", &there) != 0 && errno == ENOENT;
        if (missing && (error == EACCES || error == EROFS || error == EPERM))
            return lock_the_folder_itself();
        if (error == ELOOP || error == ENXIO)  // a symlink, or a socket
            return say_not_ours();
        return say_failure(error);
    }
    // Another user's file, or one that others may open, would let them take the lock.
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        close(fd);
        return say_not_ours();
    }
    if ((info.st_mode & 077) != 0)
        (void)fchmod(fd, 0600);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &whole) != 0) {
        const int error = errno;
        struct flock holder {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        const bool known = fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK &&
                           holder.l_pid > 0 && written_holder(fd) == int32_t(holder.l_pid);
        close(fd);
        if (error != EAGAIN && error != EACCES)
            return say_failure(error);
        if (!known)
            return say_in_use();
        log_message(0, "*** ERROR - Another agent is running in this folder.");
        return false;
    }
    // The descriptor stays open, and the lock held, to the end. Closing any other descriptor
    // of this file would drop the lock: nothing else in the agent opens it.
    std::array<char, 32> number{};
    const int n = format_text(number.data(), number.size(), "%d\n", int(getpid()));
    // The number is a courtesy to whoever looks: the lock holds without it.
    if (n > 0 && ftruncate(fd, 0) == 0 && pwrite(fd, number.data(), size_t(n), 0) != n) {
    }
    return true;
}
