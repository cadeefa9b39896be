#include "transcode/aac_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "transcode/band_tables.h"
#include "transcode/frames.h"
#include "transcode/grid_fit.h"
#include "transcode/lattice_search.h"

namespace quorvik {

namespace {

constexpr uint64_t line_count = 1024;
constexpr uint64_t lattice_offset = 300;
constexpr size_t target_multiplier = 3;

// Step of the AAC grid that a band with peak integer `peak` lands on exactly at multiplier c:
// solves log2 q = -0.1875 (c G - 60) with G from the band's own peak (N_max / q)^(4/3).
double lattice_log2_step(double peak, double c) {
    return (11.25 - c * (std::log2(peak) + 12.25)) / (1.0 - c);
}

// One frame of dequantised AAC coefficients: per band random integers on the grid of one
// multiplier; `jitter` moves every integer by up to half a step either way before dequantising
// (noise one quantisation step wide).
std::vector<double> lattice_frame(const GridScanConfig& config, double c, double jitter,
                                  std::mt19937_64& rng) {
    std::vector<double> lines(line_count, 0.0);
    std::uniform_int_distribution<int> peak_dist(4, 20);
    std::uniform_real_distribution<double> unit(-0.5, 0.5);
    for (const BandPair& band : config.long_bands) {
        const int peak = peak_dist(rng);
        const double step = std::exp2(lattice_log2_step(peak, c));
        std::uniform_int_distribution<int> value_dist(-peak, peak);
        std::uniform_int_distribution<uint64_t> where(band.start, band.end - 1);
        const uint64_t peak_at = where(rng);
        for (uint64_t k = band.start; k < band.end; ++k) {
            double n = k == peak_at ? peak : value_dist(rng);
            n += jitter * unit(rng);
            lines[k] = std::copysign(std::pow(std::abs(n) / step, 4.0 / 3.0), n);
        }
    }
    return lines;
}

// Decoder side: inverse MDCT of each frame with the sine window, overlap-added on a grid of
// 1024-sample frames whose block j starts at offset + 1024 (j - 1), cut to `length` samples.
// With this scaling the unscaled forward MDCT of a windowed block returns the frame exactly.
std::vector<double> synthesize(const std::vector<std::vector<double>>& frames, uint64_t offset,
                               uint64_t length) {
    const uint64_t n = line_count;
    std::vector<double> cosines(8 * n);
    for (uint64_t t = 0; t < 8 * n; ++t) {
        cosines[t] = std::cos(std::numbers::pi * static_cast<double>(t) / (4.0 * n));
    }
    std::vector<double> signal(length, 0.0);
    for (size_t j = 0; j < frames.size(); ++j) {
        const int64_t start =
            static_cast<int64_t>(offset) + static_cast<int64_t>(n) * (int64_t(j) - 1);
        for (uint64_t m = 0; m < 2 * n; ++m) {
            const int64_t at = start + static_cast<int64_t>(m);
            if (at < 0 || at >= static_cast<int64_t>(length)) continue;
            double sum = 0.0;
            for (uint64_t k = 0; k < n; ++k) {
                sum += frames[j][k] * cosines[((2 * m + 1 + n) * (2 * k + 1)) % (8 * n)];
            }
            const double window =
                std::sin(std::numbers::pi * (double(m) + 0.5) / (2.0 * double(n)));
            signal[std::size_t(at)] += 2.0 / double(n) * window * sum;
        }
    }
    return signal;
}

std::vector<double> lattice_signal(double jitter, uint64_t seed) {
    const GridScanConfig config = aac_grid_config(44100);
    std::mt19937_64 rng(seed);
    std::vector<std::vector<double>> frames;
    for (int j = 0; j < 12; ++j) {
        frames.push_back(lattice_frame(config, config.multipliers[target_multiplier], jitter, rng));
    }
    return synthesize(frames, lattice_offset, 12 * line_count);
}

CodecLatticeResult search(const std::vector<double>& signal) {
    const std::vector<std::vector<double>> channels = {signal};
    return aac_lattice_search(channels, 44100);
}

// The worker's plans, made once for the whole program.
const ScanMdctPlans& plans() {
    static const ScanMdctPlans made = aac_mdct_plans();
    return made;
}

WorkerResult scan(const ScanJob& job) { return aac::scan_offset_range(job, plans()); }

}  // namespace

TEST(AacLatticeSignal, SynthesisRoundTripsThroughTheForwardMdct) {
    const GridScanConfig config = aac_grid_config(44100);
    std::mt19937_64 rng(7);
    std::vector<std::vector<double>> frames;
    for (int j = 0; j < 4; ++j) frames.push_back(lattice_frame(config, 0.5, 0.0, rng));
    const std::vector<double> signal = synthesize(frames, 100, 4 * line_count);
    // Block 1 starts at 100 and has both neighbours.
    const AacWindows windows;
    const FftMdctPlan plan(line_count);
    FftMdct mdct(plan);
    std::vector<double> input(2 * line_count), lines(line_count);
    for (uint64_t i = 0; i < 2 * line_count; ++i) input[i] = signal[100 + i] * windows.only_long[i];
    ASSERT_TRUE(mdct.forward(input, lines));
    for (uint64_t k = 0; k < line_count; ++k) EXPECT_NEAR(lines[k], frames[1][k], 1e-12) << k;
}

TEST(AacScan, FindsTheLatticeAtItsFrameOffset) {
    const CodecLatticeResult result = search(lattice_signal(0.0, 1));
    EXPECT_EQ(result.state, LatticeState::Evidence);
    EXPECT_EQ(result.offset, lattice_offset);
    EXPECT_GT(result.score, 0.1);
}

TEST(AacScan, NoEvidenceOffTheLattice) {
    const CodecLatticeResult jittered = search(lattice_signal(1.0, 1));
    EXPECT_EQ(jittered.state, LatticeState::NoEvidence) << jittered.score;

    std::mt19937_64 rng(3);
    std::normal_distribution<double> gauss(0.0, 0.1);
    std::vector<double> noise(12 * line_count);
    for (double& x : noise) x = gauss(rng);
    const CodecLatticeResult white = search(noise);
    EXPECT_EQ(white.state, LatticeState::NoEvidence) << white.score;
}

TEST(AacScan, RangeEdges) {
    const GridScanConfig config = aac_grid_config(44100);
    const std::vector<double> silence(6 * line_count, 0.0);
    const std::vector<uint64_t> frames = {0, 1, 2};
    // Empty range: no scan.
    EXPECT_EQ(scan({frames, silence, config, 40, 40}), (OffsetScore{0.0, 40}));
    // Silence never fits.
    EXPECT_EQ(scan({frames, silence, config, 5, 9}), (OffsetScore{0.0, 5}));
    // Frame 3 fits at offsets up to 1024 only: the whole range gives no result.
    const std::vector<uint64_t> late = {0, 3};
    EXPECT_EQ(scan({late, silence, config, 1020, 1026}), std::nullopt);
    EXPECT_EQ(scan({late, silence, config, 1020, 1025}), (OffsetScore{0.0, 1020}));
}

TEST(AacWindows, SequenceShapes) {
    const AacWindows w;
    for (uint64_t i = 0; i < 1024; ++i) {
        EXPECT_NEAR(w.only_long[i] * w.only_long[i] + w.only_long[i + 1024] * w.only_long[i + 1024],
                    1.0, 1e-15);
        EXPECT_EQ(w.long_start[i], w.only_long[i]);
        EXPECT_EQ(w.long_stop[1024 + i], w.only_long[1024 + i]);
    }
    for (uint64_t i = 1024; i < 1472; ++i) EXPECT_EQ(w.long_start[i], 1.0);
    for (uint64_t i = 0; i < 128; ++i) {
        EXPECT_EQ(w.long_start[1472 + i], w.short_window[128 + i]);
        EXPECT_EQ(w.long_stop[448 + i], w.short_window[i]);
    }
    for (uint64_t i = 1600; i < 2048; ++i) EXPECT_EQ(w.long_start[i], 0.0);
    for (uint64_t i = 0; i < 448; ++i) EXPECT_EQ(w.long_stop[i], 0.0);
    for (uint64_t i = 576; i < 1024; ++i) EXPECT_EQ(w.long_stop[i], 1.0);
}

// The short window and the transitions of the start and stop windows meet the Princen-Bradley
// condition with their overlapping halves, and the sine windows start where the formula does.
TEST(AacWindows, PrincenBradleyAtEveryOverlap) {
    const AacWindows w;
    ASSERT_EQ(w.short_window.size(), 256u);
    for (uint64_t i = 0; i < 128; ++i) {
        EXPECT_NEAR(w.short_window[i] * w.short_window[i] +
                        w.short_window[i + 128] * w.short_window[i + 128],
                    1.0, 1e-15)
            << i;
        // The start window falls as the first short window rises; the stop window rises as the
        // last short window falls.
        EXPECT_NEAR(
            w.long_start[1472 + i] * w.long_start[1472 + i] + w.short_window[i] * w.short_window[i],
            1.0, 1e-15)
            << i;
        EXPECT_NEAR(w.long_stop[448 + i] * w.long_stop[448 + i] +
                        w.short_window[128 + i] * w.short_window[128 + i],
                    1.0, 1e-15)
            << i;
    }
    EXPECT_NEAR(w.only_long[0], 0.000766990318743, 1e-15);     // sin(pi / 4096)
    EXPECT_NEAR(w.short_window[0], 0.006135884649154, 1e-15);  // sin(pi / 512)
}

TEST(GridTest, FitsOnlyOnTheGrid) {
    const double c = 0.5;
    const double step = std::exp2(lattice_log2_step(6.0, c));
    std::vector<double> band;
    for (int n : {6, -3, 0, 2, -5, 1, 4, -6})
        band.push_back(std::copysign(std::pow(std::abs(n) / step, 4.0 / 3.0), n));
    std::vector<double> compressed;
    const double threshold = 0.02;
    const std::vector<double> on_grid = {c};
    EXPECT_EQ(count_grid_fits(band, threshold, on_grid, aac_gain_offset, compressed), 1u);
    EXPECT_EQ(compressed.size(), band.size());
    // The same values against the MP3 formula's offset are off its grid.
    EXPECT_EQ(count_grid_fits(band, threshold, on_grid, mp3_gain_offset, compressed), 0u);

    std::vector<double> broken = band;
    broken[2] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(count_grid_fits(broken, threshold, on_grid, aac_gain_offset, compressed), 0u);
    broken[2] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(count_grid_fits(broken, threshold, on_grid, aac_gain_offset, compressed), 0u);
    const std::vector<double> zeros(8, 0.0);
    EXPECT_EQ(count_grid_fits(zeros, threshold, on_grid, aac_gain_offset, compressed), 0u);
    EXPECT_EQ(count_grid_fits({}, threshold, on_grid, aac_gain_offset, compressed), 0u);
    // A step that overflows, and one so coarse that the peak rounds below half a step.
    const std::vector<double> overflow = {-1000.0};
    EXPECT_EQ(count_grid_fits(band, 1.0, overflow, aac_gain_offset, compressed), 0u);
    const std::vector<double> coarse = {3.0};
    EXPECT_EQ(count_grid_fits(band, 1.0, coarse, aac_gain_offset, compressed), 0u);
}

TEST(AacBandTests, LastBandsAreNeverVisited) {
    AacScanWorkspace workspace(plans());
    GridScanConfig config;
    config.multipliers = {0.3, 0.5};
    // Band 1 is empty, band 2 leaves the spectrum, band 3 is last.
    config.long_bands = {{0, 4}, {4, 4}, {1000, 1030}, {4, 8}};
    config.long_thresholds = {1.0, 1.0, 1.0, 1.0};
    for (uint64_t k = 0; k < line_count; ++k) workspace.long_spectrum[k] = 1.0;
    EXPECT_EQ(aac::detail::long_band_test(workspace, config), (aac::detail::GridCounts{2, 4}));

    // Short bands: one leaving the spectra counts as tested without fits; the last is skipped.
    config.short_bands = {{0, 4}, {0, 1030}, {8, 4}, {4, 8}};
    config.short_thresholds = {1.0, 1.0, 1.0, 1.0};
    for (double& v : workspace.short_spectra) v = 1.0;
    EXPECT_EQ(aac::detail::short_band_test(workspace, config), (aac::detail::GridCounts{2, 6}));
    config.short_bands = {{0, 4}};
    EXPECT_EQ(aac::detail::short_band_test(workspace, config), (aac::detail::GridCounts{0, 0}));
}

TEST(AacBandTests, ShortBandsGatherAllEightWindows) {
    AacScanWorkspace workspace(plans());
    GridScanConfig config;
    config.multipliers = {0.5};
    config.short_bands = {{2, 4}, {4, 8}};
    config.short_thresholds = {1.0, 1.0};
    for (uint64_t i = 0; i < workspace.short_spectra.size(); ++i) {
        workspace.short_spectra[i] = static_cast<double>(i + 1);
    }
    aac::detail::short_band_test(workspace, config);
    ASSERT_EQ(workspace.compressed.size(), 16u);
    for (uint64_t w = 0; w < 8; ++w) {
        for (uint64_t j = 0; j < 2; ++j) {
            EXPECT_EQ(workspace.band_values[2 * w + j], static_cast<double>(128 * w + 2 + j + 1));
        }
    }
}

}  // namespace quorvik
