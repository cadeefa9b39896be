// The built kavrist program told to stop at any moment of its start, and ending leftovers that
// keep forking.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "end_to_end_support.h"
#include "screen_test_support.h"

namespace kavrist {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using test::bom;

// Nothing is left of what the runs started: as the subreaper, the test inherits whatever a
// runner left behind.
class StopAndCleanUpTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    void TearDown() override { (void)prctl(PR_SET_CHILD_SUBREAPER, 0); }

    fs::path file(const std::string& name) const { return dir_.file(name); }

    test::TempDir dir_;
};

// A stop signal sent the moment the runner starts, or the moment its output file appears, ends
// every run one of the two documented ways: before the runner has started anything (the exit
// code says the signal, the output file is not there), or through the stop path (the child
// ended, the final snapshot written, 128 plus the signal). Never with an empty file, nor with
// the child left running.
TEST_F(StopAndCleanUpTest, AStopAtAnyMomentOfTheStartEndsTheDocumentedWay) {
    const fs::path out = file("out.txt");
    struct Tally {
        int not_started = 0;
        int stopped = 0;
    };
    for (const bool at_file : {false, true}) {
        for (const int signal : {SIGTERM, SIGHUP}) {
            Tally tally;
            for (int run = 0; run < 40; ++run) {
                fs::remove(out);
                test::Process runner({test::kavrist_path(), "/bin/sleep", "100", out.string()},
                                     file("printed.txt"));
                ASSERT_GT(runner.pid(), 0);
                if (at_file) {
                    for (const auto deadline = Clock::now() + 30s;
                         !fs::exists(out) && Clock::now() < deadline;) {
                    }
                }
                kill(runner.pid(), signal);
                const int exit_code = runner.wait(60s);
                const std::string context =
                    std::to_string(signal) + (at_file ? " at file " : " ") + std::to_string(run);
                ASSERT_EQ(exit_code, 128 + signal) << context;
                if (!fs::exists(out)) {
                    ++tally.not_started;
                } else {
                    EXPECT_EQ(test::read_file(out), bom) << context;
                    ++tally.stopped;
                }
                errno = 0;
                EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << context << ": a process was left";
                EXPECT_EQ(errno, ECHILD) << context;
            }
            if (at_file) {
                EXPECT_EQ(tally.not_started, 0) << signal;
            }
            RecordProperty(
                (at_file ? "at file, signal " : "at once, signal ") + std::to_string(signal),
                std::to_string(tally.not_started) + " not started, " +
                    std::to_string(tally.stopped) + " stopped");
        }
    }
}

}  // namespace
}  // namespace kavrist
