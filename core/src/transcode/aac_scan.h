#pragma once
// The AAC scan worker: scores each candidate frame-grid offset by how many (band, multiplier)
// pairs of the selected frames' MDCTs sit on an AAC quantiser grid; ties keep the lower offset.

#include <cstdint>
#include <span>

#include "transcode/aac_workspace.h"
#include "transcode/lattice_records.h"

namespace quorvik::aac {

// Best (score, offset) of the job's range; (0.0, first_offset) for an empty range. Absent when
// a selected frame does not fit the samples at some offset of the range. The transforms run on
// `plans` (aac_mdct_plans()).
WorkerResult scan_offset_range(const ScanJob& job, const ScanMdctPlans& plans);

// One AAC scan of `samples` over up to 1024 candidate offsets on all logical processors. The
// plans are made first, on the calling thread.
CodecLatticeResult run_scan_threads(std::span<const double> samples,
                                    std::span<const uint64_t> frames, const GridScanConfig& config,
                                    const LatticeSearchParams& params);

namespace detail {

struct GridCounts {
    uint64_t fits = 0;
    uint64_t tested = 0;

    bool operator==(const GridCounts&) const = default;
};

// Band tests of the workspace's long spectrum and of its eight short spectra. The last band
// of each list is never visited.
GridCounts long_band_test(AacScanWorkspace& workspace, const GridScanConfig& config);
GridCounts short_band_test(AacScanWorkspace& workspace, const GridScanConfig& config);

}  // namespace detail

}  // namespace quorvik::aac
