#include "platform/hooks.h"
#include "platform/posix.h"

namespace platform {

// Named, so an entry can never land in another call's place.
// clang-format off
constexpr platform_hooks posix_hooks = {
    .sleep_ms = posix_sleep_ms,
    .now = posix_now,
    .monotonic_ms = posix_monotonic_ms,
    .start_thread = posix_start_thread,
    .wait_thread = posix_wait_thread,
    .sock_init = posix_sock_init,
    .gethostbyname = posix_gethostbyname,
    .getservbyname = posix_getservbyname,
    .socket = posix_socket,
    .connect = posix_connect,
    .send = posix_send,
    .recv = posix_recv,
    .soclose = posix_soclose,
    .so_cancel = posix_so_cancel,
    .sock_errno = posix_sock_errno,
    .wait_event_ms = posix_wait_event_ms,
};
// clang-format on

// Constant-initialised, so no static constructor can run before the table is filled.
constinit platform_hooks hooks = posix_hooks;

}  // namespace platform
