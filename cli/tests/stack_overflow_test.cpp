#include <gtest/gtest.h>

#include <csignal>

#include "runtime_entry.h"

namespace quorvik::cli {
namespace {

// Recursion without end that the optimiser cannot turn into a loop: the depth lives in
// memory and each call keeps a frame of its own alive.
volatile int keep_going = 1;

int recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (keep_going) return recurse(depth + 1) + frame[0];
    return frame[0];
}

TEST(StackOverflowDeathTest, EndsWith101) {
    EXPECT_EXIT(run_with_fault_handling([] { return recurse(0); }),
                testing::ExitedWithCode(fault_exit_code), "fatal error: stack overflow");
}

// The whole standard-error text of each fatal signal the entry handles. Here, with the
// overflow, because the sanitizers take these signals over in their own builds.
TEST(StackOverflowDeathTest, SignalTexts) {
    struct Case {
        int signal_number;
        const char* text;
    };
    const Case cases[] = {
        {SIGSEGV, "^fatal error: stack overflow or invalid memory access\n$"},
        {SIGBUS, "^fatal error: invalid memory access\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal_number);
        EXPECT_EXIT(run_with_fault_handling([&] { return std::raise(c.signal_number); }),
                    testing::ExitedWithCode(fault_exit_code), c.text);
    }
}

}  // namespace
}  // namespace quorvik::cli
