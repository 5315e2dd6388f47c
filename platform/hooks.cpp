#include "platform/hooks.h"

#include "platform/posix.h"

namespace platform {

constexpr platform_hooks posix_hooks = {
    posix_sleep_ms,
    posix_now,
    posix_monotonic_ms,
    posix_start_thread,
    posix_wait_thread,
    posix_sock_init,
    posix_gethostbyname,
    posix_getservbyname,
    posix_socket,
    posix_connect,
    posix_send,
    posix_recv,
    posix_soclose,
    posix_so_cancel,
    posix_sock_errno,
};

// Constant-initialised, so no static constructor can run before the table is filled.
constinit platform_hooks hooks = posix_hooks;

}  // namespace platform
