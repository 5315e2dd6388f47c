#include "agent/ini_access.h"

#include <sys/stat.h>

#include <array>

#include "agent/base/log.h"
#include "agent/base/text.h"
#include "platform/hooks.h"

void warn_if_ini_exposed(int fd, const char* path, const struct stat* known) {
    struct stat st {};
    if (known != nullptr)
        st = *known;
    else if (fstat(fd, &st) != 0)
        return;
    // Only a regular file's mode is the owner's to change: a device's (/dev/null) or a
    // folder's says nothing of the settings, and such a one gets only its own error.
    if (!S_ISREG(st.st_mode))
        return;
    constexpr mode_t readable = S_IRGRP | S_IROTH;
    constexpr mode_t writable = S_IWGRP | S_IWOTH;
    const bool read = (st.st_mode & readable) != 0;
    const bool written = (st.st_mode & writable) != 0;
    if (!read && !written)
        return;
    const char* what = read && written ? "read and written" : read ? "read" : "written";
    std::array<char, 256> name{};
    copy_shown_name(name, path);
    log_format(0, "** WARNING - \"%s\" can be %s by other users (mode %04o): chmod 600 %s.",
               name.data(), what, unsigned(st.st_mode & 07777), name.data());
}

void forbid_core_files() {
    if (const int32_t error = platform::forbid_core_dumps(); error != 0)
        log_format(0, "** WARNING - Core files could not be turned off (error %d).", error);
}
