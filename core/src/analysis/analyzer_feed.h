#pragma once
// Feeds one Analyzer from a decode route through a small ring of reusable blocks, its units
// spread over worker threads. Each unit still sees every frame in stream order, so only the
// wall time differs from pushing frames one by one.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "analysis/analyzer.h"

namespace quorvik {

class AnalyzerFeed {
  public:
    // Sees every block after the analyzer's units would, on a worker; for work of the route
    // that reads the same frames (the FLAC sample MD5).
    using BlockSink = std::function<void(const FrameBlock&)>;

    // Starts the workers for the analyzer's units and the sink. `analyzer` must outlive the
    // feed and is not to be used otherwise until `finish` has returned. A worker that cannot
    // start throws its failure (std::system_error), once the started ones have been joined.
    explicit AnalyzerFeed(Analyzer& analyzer, BlockSink sink = {});
    // Without `finish`: the workers stop where they are and are joined; what they measured
    // is incomplete, as after an error of the route.
    ~AnalyzerFeed();
    AnalyzerFeed(const AnalyzerFeed&) = delete;
    AnalyzerFeed& operator=(const AnalyzerFeed&) = delete;

    // Room for at least one frame in the block being filled: `frames` frames of
    // `samples` (and, for frames with integers, `ints`) values each of the analyzer's width.
    struct Room {
        std::span<float> samples;
        std::span<int32_t> ints;
        size_t frames;
    };
    Room room(bool with_ints);
    // The first `frames` frames of the last room were written.
    void commit(size_t frames);
    // Copies every whole frame of `samples` (and `ints`, laid out alike) into the ring.
    void push(std::span<const float> samples, std::optional<std::span<const int32_t>> ints);

    // Hands over the last block, waits until every worker has fed every block, joins them,
    // and rethrows the fault of the first worker (in worker order) that failed.
    void finish();

    // Frames per block.
    static constexpr size_t block_frames = 16384;

  private:
    struct Slot {
        std::vector<float> samples;
        std::vector<int32_t> ints;
        size_t frames = 0;
        bool with_ints = false;
    };
    // One worker's progress: the blocks it has fed (all of them once it failed), and its
    // fault.
    struct Progress {
        uint64_t done = 0;
        std::exception_ptr fault;
    };
    struct Task {
        std::optional<AnalyzerUnit> unit;  // the sink when empty
    };

    static constexpr size_t ring_slots = 6;
    // A waiting side is woken only once this many blocks are ready for it (or the stream
    // has ended), which keeps thread wake-ups to a fraction of the blocks.
    static constexpr size_t wake_batch = 3;

    void publish();
    // Tells every worker to stop where it is.
    void abort_workers();
    void wait_for_free_slot();
    void run_worker(size_t index, const std::vector<Task>& tasks);

    Analyzer& analyzer_;
    BlockSink sink_;
    size_t width_;
    std::vector<Slot> slots_;
    uint64_t filling_ = 0;  // number of the block being filled (the route's thread only)
    bool slot_open_ = false;
    bool inline_dc_offset_ = false;  // the DC offset meter runs in `publish`
    bool finished_ = false;
    std::vector<std::vector<Task>> assignments_;

    // Shared with the workers, under `mutex_`: blocks handed over, whether the last one was,
    // whether the workers are to stop where they are, and each worker's progress.
    std::mutex mutex_;
    std::condition_variable published_cv_;  // workers wait here for the next block
    std::condition_variable freed_cv_;      // the route's thread waits here for a free slot
    uint64_t published_ = 0;
    bool closed_ = false;
    bool aborted_ = false;
    uint64_t producer_target_ = 0;  // blocks every worker must have fed to wake the route's thread
    std::vector<Progress> progress_;
    // Last, so that the workers are joined before anything they read is released.
    std::vector<std::jthread> workers_;
};

}  // namespace quorvik
