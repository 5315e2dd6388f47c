#pragma once
// The request target of an update: the path and its query of account settings.

#include <cstdint>
#include <span>

// Builds the update path for address ip from the account settings, percent-encoding the
// values. Returns its length, or -1 when it would exceed max_update_path characters (then
// path holds an empty text and nothing must be sent). path holds the key, encoded: the caller
// wipes it (wipe, agent/base/text.h) once the request is sent.
constexpr int32_t max_update_path = 240;  // "GET %s HTTP/1.0\r\n" must fit 255 characters
[[nodiscard]] int32_t build_update_path(std::span<char, 256> path, const char* ip);
