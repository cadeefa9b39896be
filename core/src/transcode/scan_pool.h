#pragma once
// The scan threads of a lattice search: each scores a contiguous range of candidate offsets,
// and only a strictly better score replaces the best, so the lowest offset wins a tie. The
// worker must be safe to call from several threads at once on distinct jobs.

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

// Runs one scan of `samples` over up to `cap` offsets. NotRun when the selection or the
// multipliers are missing or a worker gives up; a worker's exception ends the process.
CodecLatticeResult run_scan_pool(std::span<const double> samples, std::span<const uint64_t> frames,
                                 const GridScanConfig& config, const LatticeSearchParams& params,
                                 uint64_t cap, const ScanWorker& worker, uint64_t processors);

}  // namespace quorvik
