// A thread of the analysis that cannot start ends the program as an internal fault: one
// "fatal error" line and exit code 101, through the failing thread starts of
// support/thread_start_failure.

#include <gtest/gtest.h>

#include "driver.h"
#include "runtime_entry.h"
#include "support/test_support.h"
#include "support/thread_start_failure.h"

namespace quorvik::cli {
namespace {

TEST(ThreadStartFaultDeathTest, EndsWith101AndOneLine) {
    test::TempDir dir;
    const auto path = dir.file("a.flac");
    ASSERT_EQ(test::run_tool("sox -R -q -n -r 44100 -c 2 -b 16 " +
                             test::shell_quote(path.string()) + " synth 0.5 whitenoise vol 0.5"),
              0);
    // No thread at all (the lattice search's is the first), or the lattice search's but none
    // of the route's feed.
    for (const unsigned started : {0u, 1u}) {
        SCOPED_TRACE(started);
        EXPECT_EXIT(run_with_fault_handling([&] {
                        test::fail_thread_starts_after(started);
                        analyze_file(path.string(), AnalyzeOptions{});
                        return 0;
                    }),
                    testing::ExitedWithCode(fault_exit_code),
                    "^fatal error: Resource temporarily unavailable\n$");
    }
}

}  // namespace
}  // namespace quorvik::cli
