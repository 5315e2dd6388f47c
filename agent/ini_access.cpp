#include "agent/ini_access.h"

#include <sys/stat.h>

#include "agent/base/log.h"
#include "platform/hooks.h"

void warn_if_ini_exposed(int fd, const char* path) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return;
    constexpr mode_t readable = S_IRGRP | S_IROTH;
    constexpr mode_t writable = S_IWGRP | S_IWOTH;
    const bool read = (st.st_mode & readable) != 0;
    const bool written = (st.st_mode & writable) != 0;
    if (!read && !written)
        return;
    const char* what = read && written ? "read and written" : read ? "read" : "written";
    log_format(0, "** WARNING - \"%s\" can be %s by other users (mode %04o): chmod 600 %s.", path,
               what, unsigned(st.st_mode & 07777), path);
}

void forbid_core_files() {
    if (const int32_t error = platform::forbid_core_dumps(); error != 0)
        log_format(0, "** WARNING - Core files could not be turned off (error %d).", error);
}
