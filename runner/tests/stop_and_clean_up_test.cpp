// The built kavrist program told to stop at any moment of its start, and ending leftovers that
// keep forking.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "end_to_end_support.h"
#include "forker.h"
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
    void TearDown() override {
        reap_what_was_left();
        (void)prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // Waits for everything a failed case left to the test (the case ended what it started).
    static void reap_what_was_left() {
        while (waitpid(-1, nullptr, 0) > 0) {
        }
    }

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

// The tally of one forker line in a mapped file; the line's group is killed when the object
// goes, whatever the test found.
class ForkerLine {
  public:
    explicit ForkerLine(const fs::path& path) : path_(path) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        if (ftruncate(fd, sizeof(test::ForkerTally)) == 0) {
            void* mapped =
                mmap(nullptr, sizeof(test::ForkerTally), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (mapped != MAP_FAILED) tally_ = static_cast<test::ForkerTally*>(mapped);
        }
        close(fd);
    }
    ~ForkerLine() {
        if (tally_ == nullptr) return;
        if (const pid_t group = tally_->group.load(); group > 0) (void)kill(-group, SIGKILL);
        munmap(tally_, sizeof(test::ForkerTally));
    }
    ForkerLine(const ForkerLine&) = delete;
    ForkerLine& operator=(const ForkerLine&) = delete;

    bool mapped() const { return tally_ != nullptr; }
    uint64_t forks() const { return tally_->forks.load(); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
    test::ForkerTally* tally_ = nullptr;
};

// Whether everything the runner left to the test has ended. On a loaded machine the runner can
// reach its limit while processes it killed are still to be reaped, or not yet gone: those end
// within moments, where a line the runner missed forks on until its own deadline.
bool nothing_of_the_line_lives_on() {
    static_assert(test::forker_seconds >= 20);
    for (const auto deadline = Clock::now() + 10s;;) {
        const pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid < 0) return errno == ECHILD;
        if (pid > 0) continue;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

// A line of processes that ignores the hang-up and forks on, each parent ending at once, never
// stays on one id long enough to be signalled by it; the clean-up ends it whole by its process
// group, in the child's session or in one of its own, forking one child at a time or two, and
// does not end before it has. A line in a group of its own in the child's session is found by
// its session and ended by its own group, which the child's group does not hold.
TEST_F(StopAndCleanUpTest, ALineThatKeepsForkingIsEndedWhole) {
    struct Case {
        std::string name;
        std::string children;
        std::string moves_to;
    };
    for (const Case& c :
         std::vector<Case>{{"one child", "1", "none"},
                           {"one child in a session of its own", "1", "session"},
                           {"one child in a process group of its own", "1", "group"},
                           {"two children", "2", "none"},
                           {"two children in a session of their own", "2", "session"}}) {
        reap_what_was_left();
        const ForkerLine line(file("tally"));
        ASSERT_TRUE(line.mapped()) << c.name;
        const fs::path out = file("out.txt");
        test::Process runner({test::kavrist_path(), KAVRIST_FORKER, line.path().string(),
                              c.children, c.moves_to, out.string()},
                             file("printed.txt"));
        EXPECT_EQ(runner.wait(60s), 0) << c.name;
        EXPECT_EQ(test::read_file(out), bom) << c.name;
        EXPECT_GT(line.forks(), 0u) << c.name;
        EXPECT_TRUE(nothing_of_the_line_lives_on()) << c.name << ": a process was left";
    }
}

}  // namespace
}  // namespace kavrist
