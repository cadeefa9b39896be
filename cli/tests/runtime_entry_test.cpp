#include "runtime_entry.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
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

// The whole standard-error text of each fault the entry reports itself: anchored, so that
// nothing before or after the line passes unnoticed.
TEST(RuntimeEntryDeathTest, FaultTexts) {
    struct Case {
        const char* name;
        std::function<int()> body;
        const char* text;
    };
    const Case cases[] = {
        {"exception", []() -> int { throw std::runtime_error("boom"); }, "^fatal error: boom\n$"},
        {"non-standard exception", []() -> int { throw 42; }, "^fatal error: internal fault\n$"},
        {"terminate without an exception", []() -> int { std::terminate(); },
         "^fatal error: internal fault\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(run_with_fault_handling(c.body), testing::ExitedWithCode(fault_exit_code),
                    c.text);
    }
}

}  // namespace
}  // namespace quorvik::cli
