/*
 * Scores candidate offsets of the AAC frame grid for one job and runs the jobs on a thread pool.
 * At each offset, each selected frame's 2048-sample block is windowed with the three long window
 * shapes in turn and transformed, and its eight short blocks are transformed as well; the band
 * tests count grid fits, and the frame adds the counts of whichever transform has the highest fit
 * ratio. An offset's score is total fits over total tested across all frames.
 */
#include "transcode/aac_scan.h"

#include <algorithm>
#include <array>

#include "transcode/grid_fit.h"
#include "transcode/scan_pool.h"

namespace quorvik::aac {

namespace detail {

namespace {

// Fits over tested: 30 fits of 80 tested gives 0.375, and nothing tested gives 0.0.
double ratio(const GridCounts& counts) {
    return counts.tested == 0
               ? 0.0
               : static_cast<double>(counts.fits) / static_cast<double>(counts.tested);
}

}  // namespace

GridCounts long_band_test(AacScanWorkspace& workspace, const GridScanConfig& config) {
    GridCounts counts;
    const size_t bands = config.long_bands.size();
    // Bands without a matching threshold are not visited.
    const size_t visited = std::min(bands, config.long_thresholds.size());
    const uint64_t multipliers = config.multipliers.size();
    for (size_t i = 0; i < visited && i + 1 < bands; ++i) {
        const BandPair band = config.long_bands[i];
        if (band.end < band.start || band.end > aac_long_lines) continue;
        counts.tested += multipliers;
        // An empty band has already been counted as tested, so it lowers the ratio without adding
        // fits.
        if (band.start == band.end) continue;
        const std::span<const double> values(workspace.long_spectrum.data() + band.start,
                                             band.end - band.start);
        counts.fits += count_grid_fits(values, config.long_thresholds[i], config.multipliers,
                                       aac_gain_offset, workspace.compressed);
    }
    return counts;
}

GridCounts short_band_test(AacScanWorkspace& workspace, const GridScanConfig& config) {
    GridCounts counts;
    const size_t bands = config.short_bands.size();
    const size_t visited = std::min(bands, config.short_thresholds.size());
    const uint64_t multipliers = config.multipliers.size();
    const uint64_t capacity = workspace.band_values.size();
    for (size_t i = 0; i < visited && i + 1 < bands; ++i) {
        // Unlike the long test, every visited band counts as tested, even when the bounds check
        // below skips it.
        counts.tested += multipliers;
        const BandPair band = config.short_bands[i];
        if (band.end > capacity || band.end < band.start || band.end - band.start > capacity) {
            continue;
        }
        const uint64_t width = band.end - band.start;
        uint64_t gathered = 0;
        for (uint64_t w = 0; w < aac_short_windows; ++w) {
            if (w >= 1 &&
                (band.end + aac_short_lines * w > capacity || (w + 1) * width > capacity)) {
                break;
            }
            const double* from = workspace.short_spectra.data() + aac_short_lines * w + band.start;
            // The band's lines from each window are laid end to end, so one test covers width × 8
            // values, matching short thresholds built from widths times the eight short blocks.
            std::copy(from, from + width, workspace.band_values.data() + gathered);
            gathered += width;
        }
        if (gathered == 0) continue;
        const std::span<const double> values(workspace.band_values.data(), gathered);
        counts.fits += count_grid_fits(values, config.short_thresholds[i], config.multipliers,
                                       aac_gain_offset, workspace.compressed);
    }
    return counts;
}

}  // namespace detail

WorkerResult scan_offset_range(const ScanJob& job, const ScanMdctPlans& plans) {
    // Only a strictly higher score replaces this, so a range scoring 0 everywhere reports its
    // first offset.
    OffsetScore best{.score = 0.0, .offset = job.first_offset};
    if (job.first_offset >= job.end_offset) return best;

    const AacWindows windows;
    AacScanWorkspace workspace(plans);
    const std::array<const std::vector<double>*, 3> long_windows = {
        &windows.only_long, &windows.long_start, &windows.long_stop};
    const uint64_t sample_count = job.samples.size();

    for (uint64_t offset = job.first_offset; offset < job.end_offset; ++offset) {
        detail::GridCounts total;
        for (uint64_t frame : job.frames) {
            uint64_t pos = 0;
            uint64_t block_end = 0;
            // A frame's block starts at frame × 1024 + offset; an overflow or a block past the
            // samples ends the whole job without a result rather than skipping the frame.
            if (__builtin_mul_overflow(frame, aac_long_lines, &pos) ||
                __builtin_add_overflow(pos, offset, &pos) ||
                __builtin_add_overflow(pos, aac_long_block, &block_end) ||
                block_end > sample_count) {
                return std::nullopt;
            }
            const double* block = job.samples.data() + pos;

            // Below any ratio, so the first long window whose transform succeeds is always kept,
            // even at ratio 0.
            double best_ratio = -1.0;
            detail::GridCounts best_counts;
            for (const std::vector<double>* window : long_windows) {
                for (uint64_t i = 0; i < aac_long_block; ++i) {
                    workspace.long_input[i] = block[i] * (*window)[i];
                }
                // A failed transform skips that window; if all three fail, the long side adds
                // nothing for this frame.
                if (!workspace.long_mdct.forward(workspace.long_input, workspace.long_spectrum)) {
                    continue;
                }
                const detail::GridCounts counts = detail::long_band_test(workspace, job.config);
                const double r = detail::ratio(counts);
                if (r > best_ratio) {
                    best_ratio = r;
                    best_counts = counts;
                }
            }

            bool short_ok = true;
            for (uint64_t w = 0; w < aac_short_windows && short_ok; ++w) {
                // Short block w starts at 448 + 128 w and is 256 long, so the last, w = 7, covers
                // samples 1344 to 1599 of the 2048. The loop stops at the first failed transform,
                // and the short test is then skipped.
                const double* short_block = block + aac_short_start + aac_short_lines * w;
                for (uint64_t i = 0; i < aac_short_block; ++i) {
                    workspace.short_input[i] = short_block[i] * windows.short_window[i];
                }
                const std::span<double> lines(workspace.short_spectra.data() + aac_short_lines * w,
                                              aac_short_lines);
                short_ok = workspace.short_mdct.forward(workspace.short_input, lines);
            }
            if (short_ok) {
                const detail::GridCounts counts = detail::short_band_test(workspace, job.config);
                if (detail::ratio(counts) > best_ratio) best_counts = counts;
            }
            // Counts, not ratios, are summed, so frames with more tested pairs weigh more in the
            // offset's score.
            total.fits += best_counts.fits;
            total.tested += best_counts.tested;
        }
        const double score = detail::ratio(total);
        if (score > best.score) best = {.score = score, .offset = offset};
    }
    return best;
}

CodecLatticeResult run_scan_threads(std::span<const double> samples,
                                    std::span<const uint64_t> frames, const GridScanConfig& config,
                                    const LatticeSearchParams& params) {
    // Made here, before the threads start, so that none of them plans.
    const ScanMdctPlans plans = aac_mdct_plans();
    // The lambda holds plans by reference, so every job must finish before run_scan_pool returns.
    return run_scan_pool(
        samples, frames, config, params, aac_offset_cap,
        [&plans](const ScanJob& job) { return scan_offset_range(job, plans); }, processor_count());
}

}  // namespace quorvik::aac
