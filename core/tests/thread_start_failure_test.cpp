// What the engine does when a thread cannot start, through the failing thread starts of
// support/thread_start_failure: every place that starts threads throws or ends the process,
// and none waits for a thread that never came.

#include "support/thread_start_failure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <system_error>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/analyzer_feed.h"
#include "driver.h"
#include "support/fake_lattice_search.h"
#include "support/test_support.h"
#include "transcode/scan_pool.h"

namespace quorvik {
namespace {

// Runs `body`, which must throw the error of a thread start that failed.
template <typename Body>
void expect_thread_start_error(Body&& body) {
    try {
        body();
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again) << e.what();
    }
}

// Allows the calling thread `count` thread starts for the life of the object.
class ThreadStartBudget {
  public:
    explicit ThreadStartBudget(unsigned count) { test::fail_thread_starts_after(count); }
    ~ThreadStartBudget() { test::allow_thread_starts(); }
    ThreadStartBudget(const ThreadStartBudget&) = delete;
    ThreadStartBudget& operator=(const ThreadStartBudget&) = delete;
};

// Each worker of a feed in turn fails to start, after those before it have started and are
// waiting for blocks: the constructor stops them, joins them and throws.
TEST(ThreadStartFailure, AFeedWorkerThatCannotStartFailsTheFeedAfterJoiningTheOthers) {
    Analyzer analyzer(2, 44100, mask::all);
    const unsigned before = test::thread_starts();
    { AnalyzerFeed feed(analyzer); }
    const unsigned workers = test::thread_starts() - before;
    ASSERT_GE(workers, 1u);
    for (unsigned started = 0; started < workers; ++started) {
        SCOPED_TRACE(started);
        const ThreadStartBudget budget(started);
        expect_thread_start_error([&] { AnalyzerFeed feed(analyzer); });
    }

    // Nothing was left holding the analyzer: a feed made afterwards measures the whole stream.
    AnalyzerFeed feed(analyzer);
    const std::vector<float> frames(2 * 3 * AnalyzerFeed::block_frames, 0.25f);
    feed.push(frames, std::nullopt);
    feed.finish();
    EXPECT_EQ(std::move(analyzer).finish(44100, std::nullopt).sample_peak, 0.25);
}

// The scan pool cannot go on without one of its ranges: the process ends, once the threads
// started before the failing one have finished.
TEST(ThreadStartFailureDeathTest, AScanThreadThatCannotStartEndsTheProcessAfterTheOthers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<double> samples(64, 0.0);
    const std::vector<uint64_t> frames = {0, 1, 2, 3, 4, 5, 6, 7};
    GridScanConfig config;
    config.multipliers = {0.5};
    const ScanWorker worker = [](const ScanJob& job) -> WorkerResult {
        std::fprintf(stderr, "range from %llu scanned\n",
                     static_cast<unsigned long long>(job.first_offset));
        std::fflush(stderr);
        return OffsetScore{0.0, job.first_offset};
    };
    const auto scan = [&](unsigned started) {
        test::fail_thread_starts_after(started);
        run_scan_pool(samples, frames, config, LatticeSearchParams::aac(), aac_offset_cap, worker,
                      4);
    };
    EXPECT_DEATH(scan(0), "^[^\n]*terminate[^\n]*\n[^\n]*Resource temporarily unavailable");
    // The two started ranges, in either order, before the fault.
    EXPECT_DEATH(scan(2),
                 "range from (0|256) scanned\nrange from (0|256) scanned\n[^\n]*terminate[^\n]*\n"
                 "[^\n]*Resource temporarily unavailable");
}

// Through the driver, on both routes: each thread a clean analysis starts in turn (the lattice
// search's, then the workers of the route's feed, as many as the processors allow) cannot
// start. The analysis throws instead of hanging.
TEST(ThreadStartFailure, TheAnalysisThrowsWhicheverOfItsThreadsCannotStart) {
    test::TempDir dir;
    const auto wav = dir.file("a.wav");
    const auto flac = dir.file("a.flac");
    for (const auto& path : {wav, flac}) {
        ASSERT_EQ(
            test::run_tool("sox -R -q -n -r 44100 -c 2 -b 16 " + test::shell_quote(path.string()) +
                           " synth 0.5 whitenoise vol 0.5"),
            0);
    }
    for (const auto& path : {wav, flac}) {
        // The search's own threads start on its thread, not the caller's: a stand-in search
        // starts as many threads from the caller as the real one, without the real one's cost.
        test::FakeLatticeSearch fake(false);
        const unsigned before = test::thread_starts();
        const AnalysisReport clean =
            detail::analyze_file(path.string(), AnalyzeOptions{}, fake.search());
        ASSERT_FALSE(clean.error) << *clean.error;
        const unsigned starts = test::thread_starts() - before;
        ASSERT_GE(starts, 2u) << "the search and at least one worker";
        for (unsigned started = 0; started < starts; ++started) {
            SCOPED_TRACE(path.filename().string() + " after " + std::to_string(started));
            const ThreadStartBudget budget(started);
            expect_thread_start_error([&] { analyze_file(path.string(), AnalyzeOptions{}); });
        }
    }
}

}  // namespace
}  // namespace quorvik
