#pragma once
// One HTTP/1.0 GET exchange and its result code.

#include <cstdint>

// Performs one exchange with host for path. Returns 0 when nothing was exchanged; for an echo
// host (the name holds "checkip") the status line's leading number, each body piece going to
// extract_ip; otherwise the leading number of the first body text, logged at level 0.
[[nodiscard]] int32_t transact(const char* host, const char* path);
