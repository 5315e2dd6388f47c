#include "agent/base/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cstring>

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
    // What is left of a longer old line goes only now; a device keeps no length to cut.
    struct stat info {};
    if (written && fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode))
        written = ftruncate(file.fd, length) == 0;
    return close(file.fd) == 0 && written;
}
