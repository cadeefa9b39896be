#include "runtime_entry.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvik::cli {
namespace {

TEST(RuntimeEntryDeathTest, UncaughtExceptionEndsWith101) {
    EXPECT_EXIT(run_with_fault_handling([]() -> int { throw std::runtime_error("boom"); }),
                testing::ExitedWithCode(fault_exit_code), "fatal error: boom");
}

TEST(RuntimeEntryDeathTest, TerminateEndsWith101) {
    EXPECT_EXIT(run_with_fault_handling([]() -> int { std::terminate(); }),
                testing::ExitedWithCode(fault_exit_code), "fatal error");
}

TEST(RuntimeEntry, ReturnsTheBodysExitCode) {
    EXPECT_EQ(run_with_fault_handling([] { return 2; }), 2);
}

}  // namespace
}  // namespace quorvik::cli
