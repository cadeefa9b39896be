#pragma once
// The scan thread pool of a lattice search: splits the candidate frame offsets into contiguous
// ranges over min(candidates, processors) threads, runs the codec's scan worker on each range,
// joins the threads in start order and keeps the strictly best score, so the lowest offset that
// reaches it wins. Generic over the worker, which must be safe to call from several threads at
// once on distinct jobs.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "transcode/lattice_records.h"

namespace quorvik {

// Offset caps of the two codecs: one AAC frame of 1024 samples, one layer III granule of 576.
inline constexpr uint64_t aac_offset_cap = 1024;
inline constexpr uint64_t mp3_offset_cap = 576;

using ScanWorker = std::function<WorkerResult(const ScanJob&)>;

struct OffsetRange {
    uint64_t first;
    uint64_t end;  // exclusive; a late range may be empty

    bool operator==(const OffsetRange&) const = default;
};

// Logical processors of the machine, at least 1.
uint64_t processor_count();

// The contiguous ranges of candidate offsets 0 .. candidates - 1 for min(candidates,
// processors) threads (a processor count of 0 is taken as 1): chunk = ceil(candidates /
// threads), range j = [j chunk, min((j + 1) chunk, candidates)).
std::vector<OffsetRange> split_offsets(uint64_t candidates, uint64_t processors);

// Runs one scan of `samples` over the candidate offsets 0 .. min(max_offsets, cap) - 1 (one
// offset when max_offsets is 0). NotRun, without starting a thread, when `frames` is empty or
// not params.frames long, or the config has no multipliers; NotRun when any worker gives up.
// An exception thrown by a worker is a program fault: it ends the process.
CodecLatticeResult run_scan_pool(std::span<const double> samples, std::span<const uint64_t> frames,
                                 const GridScanConfig& config, const LatticeSearchParams& params,
                                 uint64_t cap, const ScanWorker& worker, uint64_t processors);

}  // namespace quorvik
