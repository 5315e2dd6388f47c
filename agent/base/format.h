#pragma once
// The agent's own snprintf for the few conversions its texts use.

#include <cstdarg>
#include <cstddef>

// snprintf and vsnprintf, same text and same result: %d %i %u %o %x %X %c %s %% with the flags
// '-' and '0', a width in digits and the lengths l, ll and z are done here; any other
// conversion hands the whole call to the C library. The C library's formatter spans pages
// that no other part of a pass touches, and each page mapped counts towards peak memory.
[[gnu::format(printf, 3, 4)]] int format_text(char* out, size_t size, const char* format, ...);
[[gnu::format(printf, 3, 0)]] int vformat_text(char* out, size_t size, const char* format,
                                               va_list args);
