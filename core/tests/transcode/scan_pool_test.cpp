/*
 * Tests the scan pool, which splits a count of candidate offsets into contiguous ranges, hands
 * each range to a worker on its own thread, and reduces their answers to one lattice result. A
 * FakeWorker stands in for the codec scanners and logs each range it receives. This lets the tests
 * check how run_scan_pool picked the offset count and split it over the given processor count. The
 * cases cover preconditions that stop the pool before any worker runs, the best-score and tie
 * rules, a worker that gives up, shared input buffers and a worker that throws.
 */
#include "transcode/scan_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace quorvik {

namespace {

// Records every job it is given and answers from a function of the range.
class FakeWorker {
  public:
    explicit FakeWorker(std::function<WorkerResult(const ScanJob&)> answer)
        : answer_(std::move(answer)) {}

    // The callable captures this, so the FakeWorker must outlive the pool run; the mutex guards
    // ranges_ because workers call in from several threads at once.
    ScanWorker as_worker() {
        return [this](const ScanJob& job) {
            {
                std::lock_guard lock(mutex_);
                ranges_.push_back({job.first_offset, job.end_offset});
            }
            return answer_(job);
        };
    }

    // Sorted by first offset, since threads record their ranges in no fixed order.
    std::vector<OffsetRange> ranges() {
        std::lock_guard lock(mutex_);
        std::vector<OffsetRange> sorted = ranges_;
        std::sort(sorted.begin(), sorted.end(),
                  [](const OffsetRange& a, const OffsetRange& b) { return a.first < b.first; });
        return sorted;
    }

  private:
    std::function<WorkerResult(const ScanJob&)> answer_;
    std::mutex mutex_;
    std::vector<OffsetRange> ranges_;
};

// Scores zero at the range's first offset: never evidence, and in a tie it shows which range's
// offset was kept.
WorkerResult zero_score(const ScanJob& job) { return OffsetScore{0.0, job.first_offset}; }

class ScanPool : public ::testing::Test {
  protected:
    // At least one multiplier, since an empty list makes the pool return NotRun.
    ScanPool() { config_.multipliers = {0.5}; }

    LatticeSearchParams params(uint64_t max_offsets) const {
        LatticeSearchParams p = LatticeSearchParams::aac();
        p.max_offsets = max_offsets;
        return p;
    }

    // The processor count is passed in, not read from the machine, so the expected ranges are the
    // same on every host.
    CodecLatticeResult run(FakeWorker& worker, uint64_t max_offsets, uint64_t processors,
                           uint64_t cap = aac_offset_cap) {
        return run_scan_pool(samples_, frames_, config_, params(max_offsets), cap,
                             worker.as_worker(), processors);
    }

    std::vector<double> samples_ = std::vector<double>(64, 0.0);
    // Eight frames, the count these params expect; fewer make the pool return NotRun.
    std::vector<uint64_t> frames_ = {0, 1, 2, 3, 4, 5, 6, 7};
    GridScanConfig config_;
};

}  // namespace

TEST(SplitOffsets, ContiguousChunks) {
    // Ranges are ceil(count / parts) wide: ceil(1024 / 3) = 342, and the last takes the remaining
    // 340.
    EXPECT_EQ(split_offsets(1024, 3),
              (std::vector<OffsetRange>{{0, 342}, {342, 684}, {684, 1024}}));
    // ceil(9 / 4) = 3 covers all nine offsets in three ranges, yet a fourth, empty range {9, 9} is
    // still produced.
    EXPECT_EQ(split_offsets(9, 4), (std::vector<OffsetRange>{{0, 3}, {3, 6}, {6, 9}, {9, 9}}));
    EXPECT_EQ(split_offsets(1024, 1), (std::vector<OffsetRange>{{0, 1024}}));
    // Zero parts is treated as one.
    EXPECT_EQ(split_offsets(576, 0), (std::vector<OffsetRange>{{0, 576}}));
    // With more parts than offsets, no more ranges than offsets come back.
    EXPECT_EQ(split_offsets(1, 8), (std::vector<OffsetRange>{{0, 1}}));
    EXPECT_EQ(split_offsets(4, 8).size(), 4u);
}

TEST_F(ScanPool, CandidateCountsAndRanges) {
    struct Case {
        uint64_t max_offsets;
        uint64_t cap;
        uint64_t processors;
        std::vector<OffsetRange> ranges;
    };
    // The offset count is min(max_offsets, cap), raised to 1 when max_offsets is 0: 5000 is cut to
    // 1024 under the AAC cap and to 576 under the MP3 cap, and then split the way split_offsets
    // splits it.
    const Case cases[] = {
        {0, aac_offset_cap, 4, {{0, 1}}},
        {5000, aac_offset_cap, 1, {{0, 1024}}},
        {5000, mp3_offset_cap, 2, {{0, 288}, {288, 576}}},
        {1024, aac_offset_cap, 3, {{0, 342}, {342, 684}, {684, 1024}}},
        {9, aac_offset_cap, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 9}}},
    };
    for (const Case& c : cases) {
        FakeWorker worker(zero_score);
        EXPECT_EQ(run(worker, c.max_offsets, c.processors, c.cap),
                  (CodecLatticeResult{0.0, 0, LatticeState::NoEvidence}));
        EXPECT_EQ(worker.ranges(), c.ranges) << c.max_offsets << " on " << c.processors;
    }
}

TEST_F(ScanPool, PreconditionsStartNoThread) {
    FakeWorker worker(zero_score);
    frames_.pop_back();  // 7 frames where 8 are expected
    EXPECT_EQ(run(worker, 1024, 4).state, LatticeState::NotRun);
    frames_.clear();
    EXPECT_EQ(run(worker, 1024, 4).state, LatticeState::NotRun);
    frames_ = {0, 1, 2, 3, 4, 5, 6, 7};
    config_.multipliers.clear();
    // An empty multiplier list is refused in the same way as a wrong frame count.
    EXPECT_EQ(run(worker, 1024, 4).state, LatticeState::NotRun);
    // None of the three refused runs reached the worker.
    EXPECT_TRUE(worker.ranges().empty());
}

TEST_F(ScanPool, StrictlyBestScoreAndLowestOffset) {
    // Threads 1 and 2 reach the same best score; the earlier thread's offset wins.
    FakeWorker ties([](const ScanJob& job) -> WorkerResult {
        if (job.first_offset == 0) return OffsetScore{0.02, 5};
        return OffsetScore{0.05, job.first_offset + 1};
    });
    // The ranges are {0,3}, {3,6}, {6,9} and {9,9}; the last three all answer 0.05, at offsets 4,
    // 7 and 10, and 4 is kept, so only a strictly higher score replaces the best.
    EXPECT_EQ(run(ties, 9, 4), (CodecLatticeResult{0.05, 4, LatticeState::Evidence}));

    // The empty last range answers (0.0, 9) and never wins.
    FakeWorker empty_last(zero_score);
    EXPECT_EQ(run(empty_last, 9, 4), (CodecLatticeResult{0.0, 0, LatticeState::NoEvidence}));

    FakeWorker at_threshold([](const ScanJob&) -> WorkerResult { return OffsetScore{0.031, 3}; });
    // A score of exactly 0.031 stays NoEvidence, while 0.05 above was Evidence.
    EXPECT_EQ(run(at_threshold, 1024, 2), (CodecLatticeResult{0.031, 3, LatticeState::NoEvidence}));
}

TEST_F(ScanPool, OneWorkerGivingUpMeansNotRun) {
    FakeWorker worker([](const ScanJob& job) -> WorkerResult {
        if (job.first_offset == 342) return std::nullopt;
        return OffsetScore{0.9, job.first_offset};
    });
    // The ranges are {0,342}, {342,684} and {684,1024}; the middle one returns no value, which
    // makes the whole run NotRun even though the others score 0.9.
    EXPECT_EQ(run(worker, 1024, 3).state, LatticeState::NotRun);
    // All three jobs were still handed to the worker.
    EXPECT_EQ(worker.ranges().size(), 3u);
}

TEST_F(ScanPool, JobsShareTheCallersData) {
    FakeWorker worker([this](const ScanJob& job) -> WorkerResult {
        const bool same = job.samples.data() == samples_.data() &&
                          job.frames.data() == frames_.data() && &job.config == &config_;
        return OffsetScore{same ? 0.5 : 0.0, job.first_offset};
    });
    // Each job points at the caller's samples, frames and config and not at a copy; any mismatch
    // would score 0.0 and give NoEvidence.
    EXPECT_EQ(run(worker, 16, 4), (CodecLatticeResult{0.5, 0, LatticeState::Evidence}));
}

// An exception in a worker is a program fault, not an error value.
TEST_F(ScanPool, WorkerExceptionEndsTheProcess) {
    // The pool starts threads, so the death test uses the style that re-runs the test in a fresh
    // process instead of forking a multithreaded one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FakeWorker worker([](const ScanJob& job) -> WorkerResult {
        // With 1024 offsets over two processors, the job at offset 512 throws and the job at 0
        // returns normally.
        if (job.first_offset != 0) throw std::runtime_error("worker fault");
        return OffsetScore{0.0, 0};
    });
    EXPECT_DEATH(run(worker, 1024, 2), "");
}

TEST(ProcessorCount, IsAtLeastOne) { EXPECT_GE(processor_count(), 1u); }

}  // namespace quorvik
