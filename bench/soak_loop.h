#pragma once
// The soak loop: many exchanges through transact in this process against the loopback fake
// HTTP server, mixing counted, chunked and until-close bodies, echo pages, resets and closes
// in mid-body, with descriptors and heap measured before and after.

#include <cstddef>
#include <cstdint>

struct soak_figures {
    int exchanges = 0;
    int wrong_results = 0;  // exchanges whose result code or address was not the expected one
    int fds_before = 0;
    int fds_after = 0;
    size_t heap_before = 0;  // mallinfo2().uordblks
    size_t heap_after = 0;
    double seconds = 0;
};

// Runs count exchanges (rounded up to whole batches) in a scratch folder of its own, with the
// log in it at verbosity 0 and the console copy sent to /dev/null. The figures are taken after
// a first warm-up batch and after the last batch, each with no server alive.
soak_figures run_soak(int count);

// True when no descriptor was left open, the heap did not grow beyond the allocator's own
// noise (1 KiB), and every exchange gave the result its script calls for.
bool soak_passed(const soak_figures& f);
