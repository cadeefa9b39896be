/*
 * Splits the candidate offsets of one lattice scan into contiguous ranges and runs the worker on
 * each range in its own thread, then merges the results. Each thread writes only its own slot of a
 * results vector sized beforehand. All threads are joined before the vector is read. The merge
 * gives NotRun if any worker returned no result.
 */
#include "transcode/scan_pool.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

namespace quorvik {

uint64_t processor_count() {
    const unsigned reported = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0 when the count is unknown; one thread then scans
    // everything.
    return reported == 0 ? 1 : reported;
}

std::vector<OffsetRange> split_offsets(uint64_t candidates, uint64_t processors) {
    const uint64_t threads = std::min(candidates, std::max<uint64_t>(processors, 1));
    std::vector<OffsetRange> ranges;
    if (threads == 0) return ranges;
    // Ceiling division. For example, 10 candidates on 6 threads give chunk 2, and the ranges are
    // [0,2), [2,4), [4,6), [6,8), [8,10) and the empty [10,10).
    const uint64_t chunk = candidates / threads + (candidates % threads != 0 ? 1 : 0);
    ranges.reserve(threads);
    for (uint64_t j = 0; j < threads; ++j) {
        ranges.push_back({j * chunk, std::min((j + 1) * chunk, candidates)});
    }
    return ranges;
}

CodecLatticeResult run_scan_pool(std::span<const double> samples, std::span<const uint64_t> frames,
                                 const GridScanConfig& config, const LatticeSearchParams& params,
                                 uint64_t cap, const ScanWorker& worker, uint64_t processors) {
    if (frames.empty() || frames.size() != params.frames || config.multipliers.empty()) {
        return CodecLatticeResult::not_run();
    }
    // A max_offsets of 0 scans offset 0 alone; otherwise the codec cap bounds the count, so 2000
    // with the MP3 cap gives 576.
    const uint64_t candidates = params.max_offsets == 0 ? 1 : std::min(params.max_offsets, cap);
    const std::vector<OffsetRange> ranges = split_offsets(candidates, processors);

    std::vector<WorkerResult> results(ranges.size());
    {
        std::vector<std::jthread> threads;
        threads.reserve(ranges.size());
        try {
            for (size_t j = 0; j < ranges.size(); ++j) {
                const ScanJob job{frames, samples, config, ranges[j].first, ranges[j].end};
                // Each thread writes only its own slot; the join publishes it.
                threads.emplace_back([&worker, job, &slot = results[j]] { slot = worker(job); });
            }
        } catch (const std::system_error&) {
            // A thread that cannot be created is fatal once the started ones have ended.
            for (std::jthread& thread : threads) thread.join();
            std::terminate();
        }
        for (std::jthread& thread : threads) thread.join();  // in start order
    }

    CodecLatticeResult best{.score = 0.0, .offset = 0, .state = LatticeState::NoEvidence};
    for (const WorkerResult& result : results) {
        // Checked before any score is used, so one missing result gives NotRun even when another
        // range found evidence.
        if (!result) return CodecLatticeResult::not_run();
    }
    for (const WorkerResult& result : results) {
        // Ranges are visited in offset order and only a strictly higher score replaces the best,
        // so a tie keeps the lower offset. If no score is above 0, the result is offset 0 with
        // score 0.
        if (result->score > best.score) {
            best.score = result->score;
            best.offset = result->offset;
        }
    }
    // Evidence needs a score strictly above the threshold; equality stays NoEvidence.
    best.state = best.score > params.threshold ? LatticeState::Evidence : LatticeState::NoEvidence;
    return best;
}

}  // namespace quorvik
