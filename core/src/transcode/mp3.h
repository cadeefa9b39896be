#pragma once
// The MP3 scan worker: for each candidate granule-grid offset, rebuilds the lines a layer III
// encoder's hybrid filterbank would have made from the selected granules and scores how many
// (band, multiplier) pairs sit on its quantiser grid.

#include <cstdint>
#include <span>
#include <vector>

#include "transcode/lattice_records.h"

namespace quorvik {
struct Mp3ScanWorkspace;
struct ScanMdctPlans;
}  // namespace quorvik

namespace quorvik::mp3 {

// Scores the job's offsets [first_offset, end_offset) and returns the best score with the
// lowest offset that reached it; (0.0, first_offset) for an empty range or when nothing fits.
// Absent when a selected granule at some offset of the range reaches past the samples. The
// transforms run on `plans` (mp3_mdct_plans()).
WorkerResult scan_offset_range(const ScanJob& job, const ScanMdctPlans& plans);

// One MP3 scan of `samples` over up to 576 offsets on all processors. NotRun when the selection
// or the multipliers are missing, or a granule does not fit the samples. The plans are made
// first, on the calling thread.
CodecLatticeResult run_scan_threads(std::span<const double> samples,
                                    std::span<const std::uint64_t> frames,
                                    const GridScanConfig& config,
                                    const LatticeSearchParams& params);

// The stages of one granule's scan, exposed for tests.
namespace detail {

// (band, multiplier) grid tests of one block variant.
struct Counts {
    std::uint64_t fits = 0;
    std::uint64_t tested = 0;

    // fits / tested, 0.0 when nothing was tested.
    double ratio() const;
    bool operator==(const Counts&) const = default;
};

// Every long band inside the 576 lines, the last one included.
Counts long_band_test(std::span<const double> spectrum, const GridScanConfig& config,
                      std::vector<double>& compressed);

// Every short band but the last one, over its lines in all three interleaved windows.
Counts short_band_test(std::span<const double> spectrum, const GridScanConfig& config,
                       std::vector<double>& compressed);

// Fills the workspace's 32 subband blocks for the granule pair after samples[pos, pos + 576)
// (samples[pos + 96, pos + 1728) are read) and inverts the odd slots of the odd subbands.
// The caller guarantees pos + 1728 <= samples.size().
void analyze_blocks(std::span<const double> samples, std::size_t pos, Mp3ScanWorkspace& ws);

}  // namespace detail

}  // namespace quorvik::mp3
