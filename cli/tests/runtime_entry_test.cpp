#include "runtime_entry.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <exception>
#include <functional>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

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
        // An exception leaving a thread reaches std::terminate with the exception in flight.
        {"exception in another thread",
         []() -> int {
             std::thread([] { throw std::runtime_error("worker boom"); }).join();
             return 0;
         },
         "^fatal error: worker boom\n$"},
        // Faults on two threads at once: one of them is reported, on one line.
        {"exceptions in two threads at once",
         []() -> int {
             std::latch both(2);
             const auto worker = [&both] {
                 both.arrive_and_wait();
                 throw std::runtime_error("worker boom");
             };
             std::thread first(worker);
             std::thread second(worker);
             first.join();
             second.join();
             return 0;
         },
         "^fatal error: worker boom\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(run_with_fault_handling(c.body), testing::ExitedWithCode(101), c.text);
    }
}

TEST(RuntimeEntry, NamesTheCallingThreadMain) {
    const int code = run_with_fault_handling([] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return std::string(name) == "main" ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace quorvik::cli
