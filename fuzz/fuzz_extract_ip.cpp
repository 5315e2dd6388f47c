// Fuzzes the echo page reader with any text. It runs in a scratch folder of its own, since it
// writes LASTIP.TXT, and sends the console copy of its log line to /dev/null.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/base/state.h"
#include "fuzz/fuzz_setup.h"
#include "web/extract.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    start_quiet_in_scratch();
    return 0;
}

namespace {

// A found address is four numbers 0..255 joined by dots, without leading zeros.
bool is_plain_quad(const char* ip) {
    int groups = 0;
    const char* p = ip;
    for (;;) {
        if (*p < '0' || *p > '9')
            return false;
        if (*p == '0' && p[1] >= '0' && p[1] <= '9')
            return false;
        int value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p++ - '0');
            if (++digits > 3)
                return false;
        }
        if (value > 255)
            return false;
        if (++groups == 4)
            return *p == '\0';
        if (*p++ != '.')
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    agent.current_ip.fill('\0');

    extract_ip(text.data());

    if (agent.current_ip.back() != '\0')
        std::abort();
    if (agent.current_ip[0] != '\0' && !is_plain_quad(agent.current_ip.data()))
        std::abort();
    return 0;
}
