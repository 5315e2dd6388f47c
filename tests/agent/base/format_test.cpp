#include "agent/base/format.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Each row formats the same arguments with the agent's formatter and with snprintf, into
// buffers of several sizes (0 included: nothing written, only the length), and the text, the
// result and the bytes past the kept text must match.
using formatter = int (*)(char*, size_t);
constexpr const char* null_text = nullptr;
struct row {
    const char* name;
    formatter mine;
    formatter theirs;
};

#define ROW(...)                                                                       \
    row {                                                                              \
        #__VA_ARGS__, [](char* o, size_t n) { return format_text(o, n, __VA_ARGS__); }, \
            [](char* o, size_t n) { return std::snprintf(o, n, __VA_ARGS__); }        \
    }

// The rows mean to hand snprintf what it warns of.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
#pragma GCC diagnostic ignored "-Wformat"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-truncation"
#pragma GCC diagnostic ignored "-Wformat-overflow"
#endif
TEST(format_text, gives_what_snprintf_gives) {
    const row rows[] = {
        ROW(""),
        ROW("plain text, no conversion"),
        ROW("%s %s\n", "Tue Dec 22 09:11:15 2026", "a line"),
        ROW("%d|%d|%d|%d", 0, -1, INT_MAX, INT_MIN),
        ROW("%i %u %u", 42, 0u, UINT_MAX),
        ROW("%lld %lld", LLONG_MAX, LLONG_MIN),
        ROW("%ld %lu", LONG_MIN, ULONG_MAX),
        ROW("%zu %zd", SIZE_MAX, ssize_t(-5)),
        ROW("%x %X %llx", 0xbeefu, 0xbeefu, 0xffffffffffffffffULL),
        ROW("%06llX  ", 0x1230ULL),
        ROW("%02X%c", 0xau, ' '),
        ROW("%02X%c", 0xffu, '\n'),
        ROW("%2d %02d:%02d:%02d", 3, 4, 0, 59),
        ROW("%04o %o", 0644u, 0u),
        ROW("%5d|%-5d|%05d|%-4d|", -42, -42, -42, 42),
        ROW("%8s|%-8s|%1s", "ab", "ab", "abc"),
        ROW("%3c|%-3c", 'x', 'y'),
        ROW("%cqelname=%s", '?', "myhost.example.net"),
        ROW("100%% done %d%%", 7),
        ROW("%u.%u.%u.%u", 198u, 51u, 100u, 23u),
        // Handed to the C library whole, in the middle of the text.
        ROW("a %d b %.3s c %d", 1, "abcdef", 2),
        ROW("%s|%d", null_text, 5),
        ROW("%hd %+d % d %#x", 70000, 5, 5, 255u),
        ROW("%*d %e", 6, 7, 2.5),
    };
    for (const row& r : rows) {
        for (size_t size : {0, 1, 2, 5, 16, 200}) {
            std::array<char, 256> a;
            std::array<char, 256> b;
            a.fill('#');
            b.fill('#');
            const int got = r.mine(size == 0 ? nullptr : a.data(), size);
            const int want = r.theirs(size == 0 ? nullptr : b.data(), size);
            EXPECT_EQ(got, want) << r.name << " size " << size;
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size()), 0)
                << r.name << " size " << size << ": \"" << std::string(a.data(), std::min(size, a.size()))
                << "\" against \"" << std::string(b.data(), std::min(size, b.size())) << "\"";
        }
    }
}
#pragma GCC diagnostic pop

}  // namespace
