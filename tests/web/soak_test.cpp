// The soak loop of bench/ at a modest count: many exchanges through transact in this process,
// with every kind of body and every kind of early end, must leave no descriptor open and no
// heap held, and each must give the result its server's script calls for.

#include <gtest/gtest.h>

#include "bench/soak_loop.h"

TEST(soak, many_exchanges_leave_no_descriptor_or_heap_behind) {
    const soak_figures f = run_soak(500);

    EXPECT_EQ(500, f.exchanges);
    EXPECT_EQ(0, f.wrong_results);
    EXPECT_LE(f.fds_after, f.fds_before);
    EXPECT_TRUE(soak_passed(f)) << "heap in use: " << f.heap_before << " bytes before, "
                                << f.heap_after << " after";
}
