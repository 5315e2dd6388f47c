#include "agent/base/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>  // rename
#include <cstring>

#include "agent/base/format.h"
#include "agent/base/own_file.h"

bool replace_file_with_line(const char* name, const char* text) {
    // No O_TRUNC: a file emptied by the open and not yet written would be what a stop at
    // that moment leaves behind.
    const own_file file = open_own_file(name, O_WRONLY | O_CREAT);
    if (file.fd < 0)
        return false;
    const std::array<iovec, 2> pieces = {iovec{const_cast<char*>(text), std::strlen(text)},
                                         iovec{const_cast<char*>("\n"), 1}};
    const off_t length = off_t(pieces[0].iov_len + 1);
    bool written = writev(file.fd, pieces.data(), int(pieces.size())) == ssize_t(length);
    // What is left of a longer old line goes only now (a line of the same length, the common
    // case, leaves nothing); a device keeps no length to cut. Written from the start, the file
    // is longer than the line after the write just when it was before it.
    const struct stat& info = file.info;
    if (written && S_ISREG(info.st_mode) && info.st_size > length)
        written = ftruncate(file.fd, length) == 0;
    return close(file.fd) == 0 && written;
}

namespace {

// rename through the kernel's renameat2 (no flags: the same replacing rename) where there is
// one: the C library's rename sits alone in a stretch of its text that no other call of a pass
// touches, and faulting it in cost a pass some 200 KiB of peak RSS; syscall lies beside the
// socket calls every pass makes. A kernel without renameat2 gets the C library's rename.
int rename_over(const char* from, const char* to) {
#ifdef SYS_renameat2
    if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0) == 0)
        return 0;
    if (errno != ENOSYS)
        return -1;
#endif
    return std::rename(from, to);
}

// Flushes the folder that holds name, so the rename itself survives a power cut. A file
// system that cannot flush a folder still has the new file in place: not a failure.
void flush_folder_of(const char* name) {
    std::array<char, 256> folder{};
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr)
        folder[0] = '.';
    else if (size_t(slash - name) < folder.size())
        std::memcpy(folder.data(), name, slash == name ? 1 : size_t(slash - name));
    else
        return;
    const int fd = open(folder.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)fsync(fd);
    close(fd);
}

}  // namespace

int replace_file_atomically(const char* name, const char* text, bool flush) {
    std::array<char, 256> temporary{};
    const int n = format_text(temporary.data(), temporary.size(), "%s.new", name);
    if (n < 0 || size_t(n) >= temporary.size())
        return ENAMETOOLONG;
    // What a stop left under the temporary name is emptied and written anew; a link there is
    // removed, never written through, and anything else but a file refused.
    constexpr int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(temporary.data(), flags, 0600);
    if (fd < 0 && errno == ELOOP) {
        (void)unlink(temporary.data());
        fd = open(temporary.data(), flags, 0600);
    }
    if (fd < 0)
        return errno;
    struct stat info {};
    int error = fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EEXIST;
    // Made 0600 less the umask; a file left by a stop may have been widened since.
    if (error == 0 && (info.st_mode & 0777) != 0600 && fchmod(fd, 0600) != 0)
        error = errno;
    if (error == 0)
        error = write_all(fd, text, std::strlen(text));
    if (error == 0 && flush && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename_over(temporary.data(), name) != 0)
        error = errno;
    if (error != 0) {
        if (error != EEXIST)  // never remove what is not ours
            (void)unlink(temporary.data());
        return error;
    }
    if (flush)
        flush_folder_of(name);
    return 0;
}
