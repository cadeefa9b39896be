/*
 * Scores how well the selected granules land on an MP3 quantiser grid at each candidate offset.
 * For each offset, scan_offset_range places every selected granule. score_granule then rebuilds
 * its lines through analyze_blocks, windowed MDCTs and alias reduction, and the band tests count
 * (band, multiplier) fits. Per granule, the best of three long-window variants and the interleaved
 * short block is kept; counts are pooled over granules, and the offset with the highest pooled
 * ratio wins. Each worker keeps its buffers in its own Mp3ScanWorkspace, and the MDCT plans are
 * built once before run_scan_pool starts.
 */
#include "transcode/mp3.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "transcode/grid_fit.h"
#include "transcode/mp3_windows.h"
#include "transcode/mp3_workspace.h"
#include "transcode/scan_pool.h"

namespace quorvik::mp3 {

namespace {

constexpr std::size_t granule_length = PolyphaseAnalysis::granule_length;
constexpr std::size_t subbands = PolyphaseAnalysis::subbands;
constexpr std::size_t slots = PolyphaseAnalysis::slots;
constexpr std::size_t block_length = Mp3ScanWorkspace::block_length;
constexpr std::size_t line_count = Mp3ScanWorkspace::line_count;
// Two analysed granules and the 576 samples before them.
constexpr std::uint64_t granule_span = 3 * granule_length;

}  // namespace

namespace detail {

double Counts::ratio() const {
    // Zero tests give 0.0 rather than NaN, so a variant whose bands all fell outside the spectrum
    // scores as no fit.
    return tested == 0 ? 0.0 : static_cast<double>(fits) / static_cast<double>(tested);
}

// Long blocks: every configured band (21 with the layer III tables, the last one included).
Counts long_band_test(std::span<const double> spectrum, const GridScanConfig& config,
                      std::vector<double>& compressed) {
    Counts counts;
    // Bands without thresholds, and thresholds without bands, are ignored.
    const std::size_t bands = std::min(config.long_bands.size(), config.long_thresholds.size());
    for (std::size_t b = 0; b < bands; ++b) {
        const auto [start, end] = config.long_bands[b];
        // A band that is reversed or reaches past the spectrum is skipped and adds to neither
        // count.
        if (end < start || end > line_count) continue;
        // Each band is tested once per multiplier, so tested grows by multipliers.size() and fits
        // by how many of those land on the grid.
        counts.tested += config.multipliers.size();
        counts.fits +=
            count_grid_fits(spectrum.subspan(start, end - start), config.long_thresholds[b],
                            config.multipliers, mp3_gain_offset, compressed);
    }
    return counts;
}

// Short blocks: band b covers its lines in all three interleaved windows; the last configured
// short band is never examined.
Counts short_band_test(std::span<const double> spectrum, const GridScanConfig& config,
                       std::vector<double>& compressed) {
    Counts counts;
    // Drops the last listed band; an empty list gives 0 and no test.
    const std::size_t listed = config.short_bands.empty() ? 0 : config.short_bands.size() - 1;
    const std::size_t bands = std::min(listed, config.short_thresholds.size());
    for (std::size_t b = 0; b < bands; ++b) {
        // The interleaved layout stores line i of window w at 3 * i + w, so a band over lines [s,
        // e) spans [3s, 3e) across all three windows.
        const std::uint64_t start = 3 * config.short_bands[b].start;
        const std::uint64_t end = 3 * config.short_bands[b].end;
        if (end < start || end > line_count) continue;
        counts.tested += config.multipliers.size();
        counts.fits +=
            count_grid_fits(spectrum.subspan(start, end - start), config.short_thresholds[b],
                            config.multipliers, mp3_gain_offset, compressed);
    }
    return counts;
}

void analyze_blocks(std::span<const double> samples, std::size_t pos, Mp3ScanWorkspace& ws) {
    double* const blocks = ws.blocks.data();
    for (std::size_t half = 0; half < 2; ++half) {
        // The two granules start 576 apart; each analysis is given its granule and the 576 samples
        // that follow it.
        const std::size_t first = pos + half * granule_length;
        ws.polyphase.analyze_granule(samples.subspan(first, granule_length),
                                     samples.subspan(first + granule_length, granule_length),
                                     ws.subband_samples);
        for (std::size_t k = 0; k < subbands; ++k) {
            // Subband k's output for the first granule fills slots [0, slots) of its block, and
            // the second granule's output fills [slots, 2 * slots).
            std::copy_n(ws.subband_samples.data() + slots * k, slots,
                        blocks + block_length * k + slots * half);
        }
    }
    // Frequency inversion of the odd subbands.
    for (std::size_t k = 1; k < subbands; k += 2) {
        // In odd subbands every odd position of the whole block is negated, covering both
        // granules' halves.
        for (std::size_t j = 1; j < block_length; j += 2)
            blocks[block_length * k + j] = -blocks[block_length * k + j];
    }
}

}  // namespace detail

namespace {

using detail::Counts;

// The counts of the best-fitting block variant of the granule at sample position pos
// (pos + 1728 must lie within the samples).
Counts score_granule(std::span<const double> samples, std::size_t pos, const GridScanConfig& config,
                     const Mp3Windows& windows, Mp3ScanWorkspace& ws) {
    // Fills ws.blocks once; the three long variants and the short block all transform these same
    // blocks.
    detail::analyze_blocks(samples, pos, ws);
    const double* const blocks = ws.blocks.data();

    const std::span<double> spectrum(ws.spectrum);
    const std::span<double> input(ws.block_input);
    // Starting at -1 lets the first long variant that transforms win even with a ratio of 0; if
    // none transforms, zero counts are returned.
    double best_ratio = -1.0;
    Counts best;
    for (const std::vector<double>* window : {&windows.normal, &windows.start, &windows.stop}) {
        const double* const shape = window->data();
        bool transformed = true;
        for (std::size_t k = 0; k < subbands && transformed; ++k) {
            const double* const block = blocks + block_length * k;
            for (std::size_t j = 0; j < block_length; ++j) input[j] = block[j] * shape[j];
            // A failed transform stops this variant's remaining subbands, and the variant is
            // skipped below.
            transformed = ws.long_mdct.forward(input, spectrum.subspan(slots * k, slots));
        }
        if (!transformed) continue;
        reduce_aliasing(ws);
        const Counts counts = detail::long_band_test(spectrum, config, ws.compressed);
        const double ratio = counts.ratio();
        if (ratio > best_ratio) {
            best_ratio = ratio;
            best = counts;
        }
    }

    // Short block: windows at block positions 12, 18 and 24, interleaved line by line.
    const double* const shape = windows.short_window.data();
    // Borrows the first six entries of spectrum_copy as scratch, one short transform's worth of
    // coefficients.
    const std::span<double> coefficients = std::span(ws.spectrum_copy).first(6);
    const std::span<double> short_input = input.first(Mp3Windows::short_length);
    bool transformed = true;
    for (std::size_t k = 0; k < subbands && transformed; ++k) {
        for (std::size_t w = 0; w < 3 && transformed; ++w) {
            // Window w of subband k starts at block position 12 + 6w; e.g. w = 2 reads from
            // position 24 onward.
            const double* const block = blocks + block_length * k + 12 + 6 * w;
            for (std::size_t j = 0; j < Mp3Windows::short_length; ++j)
                short_input[j] = block[j] * shape[j];
            transformed = ws.short_mdct.forward(short_input, coefficients);
            // Coefficient i of window w goes to line slots * k + 3i + w, the interleaved order
            // short_band_test reads.
            for (std::size_t i = 0; i < 6; ++i) spectrum[slots * k + 3 * i + w] = coefficients[i];
        }
    }
    if (transformed) {
        reduce_aliasing(ws);
        const Counts counts = detail::short_band_test(spectrum, config, ws.compressed);
        // The short block replaces the long result only with a strictly higher ratio, so a tie
        // keeps the long variant.
        if (counts.ratio() > best_ratio) best = counts;
    }
    return best;
}

}  // namespace

WorkerResult scan_offset_range(const ScanJob& job, const ScanMdctPlans& plans) {
    // Windows and workspace are made per call, so concurrent workers share only the job and the
    // plans.
    const Mp3Windows windows;
    Mp3ScanWorkspace workspace(plans);
    const std::span<const double> samples = job.samples;
    OffsetScore best{0.0, job.first_offset};
    for (std::uint64_t offset = job.first_offset; offset < job.end_offset; ++offset) {
        Counts total;
        for (const std::uint64_t granule : job.frames) {
            // pos = granule * 576 + offset and end = pos + 1728; e.g. granule 3 at offset 10 gives
            // pos 1738 and end 3466, which must not exceed the sample count.
            std::uint64_t pos = 0, end = 0;
            if (__builtin_mul_overflow(granule, std::uint64_t{granule_length}, &pos) ||
                __builtin_add_overflow(pos, offset, &pos) ||
                __builtin_add_overflow(pos, granule_span, &end) || end > samples.size()) {
                // Any overflow or overrun abandons the whole range, not just this offset.
                return std::nullopt;
            }
            const Counts counts = score_granule(samples, pos, job.config, windows, workspace);
            total.fits += counts.fits;
            total.tested += counts.tested;
        }
        // Fits and tests are pooled over all granules before dividing, so a granule with many
        // tested bands weighs more than one with few.
        const double score = total.ratio();
        // A strictly greater score is needed, so the lowest offset is kept among equal scores; a
        // range that never scores above 0 leaves (0.0, first_offset).
        if (score > best.score) best = OffsetScore{score, offset};
    }
    return best;
}

CodecLatticeResult run_scan_threads(std::span<const double> samples,
                                    std::span<const std::uint64_t> frames,
                                    const GridScanConfig& config,
                                    const LatticeSearchParams& params) {
    // Made here, before the threads start, so that none of them plans.
    const ScanMdctPlans plans = mp3_mdct_plans();
    return run_scan_pool(
        samples, frames, config, params, mp3_offset_cap,
        [&plans](const ScanJob& job) { return scan_offset_range(job, plans); }, processor_count());
}

}  // namespace quorvik::mp3
