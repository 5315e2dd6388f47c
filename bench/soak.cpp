// korvane-soak [COUNT]: COUNT exchanges (default 10,000) through transact against the
// loopback fake server, then the descriptors and heap in use before and after and the rate.
// Exits 1 when descriptors or heap grew or an exchange gave the wrong result.

#include <cstdio>
#include <cstdlib>

#include "bench/soak_loop.h"

int main(int argc, char** argv) {
    int count = 10000;
    if (argc > 1) {
        char* end = nullptr;
        const long value = std::strtol(argv[1], &end, 10);
        if (*end != '\0' || value < 1 || value > 10'000'000) {
            std::fprintf(stderr, "usage: korvane-soak [COUNT]\n");
            return 2;
        }
        count = int(value);
    }
    const soak_figures f = run_soak(count);
    std::printf("exchanges:        %d (after a warm-up batch)\n", f.exchanges);
    std::printf("wrong results:    %d\n", f.wrong_results);
    std::printf("open descriptors: %d before, %d after\n", f.fds_before, f.fds_after);
    std::printf("heap in use:      %zu bytes before, %zu bytes after\n", f.heap_before,
                f.heap_after);
    std::printf("rate:             %.0f exchanges/s (%.2f s)\n",
                f.seconds > 0 ? f.exchanges / f.seconds : 0.0, f.seconds);
    const bool passed = soak_passed(f);
    std::printf("%s\n", passed ? "PASS" : "FAIL: something grew or an exchange went wrong");
    return passed ? 0 : 1;
}
