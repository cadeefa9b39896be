#include "transcode/mp3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "transcode/grid_fit.h"
#include "transcode/mp3_alias.h"
#include "transcode/mp3_workspace.h"

namespace quorvik::mp3 {
namespace {

using detail::Counts;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<double> noise(std::size_t length, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> uniform(-0.5, 0.5);
    std::vector<double> samples(length);
    for (double& x : samples) x = uniform(random);
    return samples;
}

// The worker's plans, made once for the whole program.
const ScanMdctPlans& plans() {
    static const ScanMdctPlans made = mp3_mdct_plans();
    return made;
}

WorkerResult scan(const ScanJob& job) { return scan_offset_range(job, plans()); }

// Layer III-shaped configuration: two long and two short bands, three multipliers.
GridScanConfig small_config() {
    GridScanConfig config;
    config.long_bands = {{0, 4}, {4, 8}};
    config.short_bands = {{0, 4}, {4, 8}};
    config.long_thresholds = {0.05, 0.05};
    config.short_thresholds = {0.05, 0.05};
    config.multipliers = {0.5, 0.6, 0.7};
    return config;
}

// The shared grid test with the layer III gain offset.
TEST(Mp3GridFits, StepAndPeakRules) {
    std::vector<double> compressed;
    // m = 1: G = 16/3 + 80; q = 2^(-0.1875 (c G - 80)) gives P q = 1.52 at c = 0.9 and 0.46 at
    // c = 1.05, so only the first two multipliers pass the P q >= 0.5 rule; a threshold of 1.0
    // exceeds any mean squared rounding error, 0.0 none.
    const std::vector<double> ones(6, 1.0);
    const std::vector<double> multipliers = {0.5, 0.9, 1.05, -1e307};
    EXPECT_EQ(count_grid_fits(ones, 1.0, multipliers, mp3_gain_offset, compressed), 2u);
    EXPECT_EQ(compressed, std::vector<double>(6, 1.0));
    EXPECT_EQ(count_grid_fits(ones, 0.0, multipliers, mp3_gain_offset, compressed), 0u);

    // Lines on the grid of c = 0.5 (q = 128 at m = 1): y q are integers, error 0.
    std::vector<double> on_grid = {1.0, -std::pow(64.0 / 128.0, 4.0 / 3.0), 0.0};
    EXPECT_EQ(
        count_grid_fits(on_grid, 1e-12, std::vector<double>{0.5}, mp3_gain_offset, compressed), 1u);
    on_grid[2] = std::pow(64.5 / 128.0, 4.0 / 3.0);  // error 0.25 on one line of three
    EXPECT_EQ(
        count_grid_fits(on_grid, 0.0834, std::vector<double>{0.5}, mp3_gain_offset, compressed),
        1u);
    EXPECT_EQ(
        count_grid_fits(on_grid, 0.0833, std::vector<double>{0.5}, mp3_gain_offset, compressed),
        0u);

    for (const std::vector<double>& band :
         {std::vector<double>{}, std::vector<double>{0.0, -0.0}, std::vector<double>{1.0, nan},
          std::vector<double>{-inf, 1.0}}) {
        EXPECT_EQ(count_grid_fits(band, 1.0, multipliers, mp3_gain_offset, compressed), 0u);
    }
}

TEST(Mp3BandTests, WhichBandsCount) {
    std::vector<double> compressed;
    std::vector<double> spectrum(576, 1.0);
    GridScanConfig config = small_config();
    config.long_thresholds = {1.0, 1.0};
    config.short_thresholds = {1.0, 1.0};

    // Both long bands, the last included; the P q rule keeps all three multipliers.
    EXPECT_EQ(detail::long_band_test(spectrum, config, compressed), (Counts{6, 6}));
    // Only the first short band.
    EXPECT_EQ(detail::short_band_test(spectrum, config, compressed), (Counts{3, 3}));

    // A band past line 576 (or reversed) is skipped; an empty band is tested without fits;
    // silence and NaN lines are tested without fits.
    config.long_bands = {{570, 577}, {9, 5}, {7, 7}, {0, 100}, {100, 104}, {200, 204}};
    config.long_thresholds = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    std::fill(spectrum.begin() + 100, spectrum.begin() + 104, 0.0);
    spectrum[201] = nan;
    const Counts counts = detail::long_band_test(spectrum, config, compressed);
    EXPECT_EQ(counts, (Counts{3, 12}));
    EXPECT_GE(compressed.capacity(), 100u);  // grown to the widest band met

    // Fewer thresholds than bands: only as many bands as thresholds.
    config.long_thresholds = {1.0};
    EXPECT_EQ(detail::long_band_test(spectrum, config, compressed), (Counts{0, 0}));

    // Short band b covers lines [3 start, 3 end); 3 * 193 > 576 is skipped.
    config.short_bands = {{190, 193}, {0, 0}, {0, 4}, {4, 8}};
    config.short_thresholds = {1.0, 1.0, 1.0, 1.0};
    EXPECT_EQ(detail::short_band_test(spectrum, config, compressed), (Counts{3, 6}));
    config.short_bands = {{0, 4}};
    EXPECT_EQ(detail::short_band_test(spectrum, config, compressed), (Counts{0, 0}));
    config.short_bands.clear();
    EXPECT_EQ(detail::short_band_test(spectrum, config, compressed), (Counts{0, 0}));
}

TEST(Mp3AnalyzeBlocks, TwoGranulesWithOddSlotsOfOddSubbandsInverted) {
    const std::vector<double> samples = noise(2000, 3);
    const std::size_t pos = 100;
    Mp3ScanWorkspace ws(plans());
    detail::analyze_blocks(samples, pos, ws);

    PolyphaseAnalysis reference;
    std::vector<double> older(576), newer(576);
    const std::span<const double> s(samples);
    ASSERT_TRUE(reference.analyze_granule(s.subspan(pos, 576), s.subspan(pos + 576, 576), older));
    ASSERT_TRUE(
        reference.analyze_granule(s.subspan(pos + 576, 576), s.subspan(pos + 1152, 576), newer));
    for (std::size_t k = 0; k < 32; ++k) {
        for (std::size_t j = 0; j < 36; ++j) {
            const double plain = j < 18 ? older[18 * k + j] : newer[18 * k + j - 18];
            const double sign = (k % 2 == 1 && j % 2 == 1) ? -1.0 : 1.0;
            EXPECT_EQ(ws.blocks[36 * k + j], sign * plain) << k << ", " << j;
        }
    }
}

TEST(Mp3ScanWorkspace, FreshBuffers) {
    const Mp3ScanWorkspace ws(plans());
    for (const auto* buffer :
         {&ws.blocks, &ws.subband_samples, &ws.block_input, &ws.spectrum, &ws.spectrum_copy}) {
        EXPECT_TRUE(std::all_of(buffer->begin(), buffer->end(), [](double v) { return v == 0.0; }));
    }
    EXPECT_EQ(ws.blocks.size() + ws.subband_samples.size() + ws.block_input.size() +
                  ws.spectrum.size() + ws.spectrum_copy.size(),
              1152u + 576u + 36u + 576u + 576u);
    EXPECT_TRUE(ws.compressed.empty());
    EXPECT_EQ(ws.long_mdct.n(), 18u);
    EXPECT_EQ(ws.short_mdct.n(), 6u);
}

TEST(Mp3ScanOffsetRange, EmptyRangeAndSilence) {
    const GridScanConfig config = small_config();
    const std::vector<uint64_t> frames = {2, 0, 1};
    const std::vector<double> silence(6 * 576, 0.0);

    // An empty range scans nothing, not even granules that would not fit.
    const std::vector<uint64_t> far = {1000};
    EXPECT_EQ(scan(ScanJob{far, silence, config, 9, 9}), (OffsetScore{0.0, 9}));
    EXPECT_EQ(scan(ScanJob{far, silence, config, 12, 3}), (OffsetScore{0.0, 12}));

    EXPECT_EQ(scan(ScanJob{frames, silence, config, 5, 40}), (OffsetScore{0.0, 5}));
}

TEST(Mp3ScanOffsetRange, GranulePastTheSamplesMakesTheRangeAbsent) {
    const GridScanConfig config = small_config();
    const std::vector<uint64_t> frames = {0, 2};
    // Granule 2 at offset o needs samples up to 2 * 576 + o + 1728.
    const std::vector<double> samples = noise(2 * 576 + 1728 + 5, 5);
    EXPECT_TRUE(scan(ScanJob{frames, samples, config, 0, 6}).has_value());
    EXPECT_FALSE(scan(ScanJob{frames, samples, config, 0, 7}).has_value());
    EXPECT_FALSE(scan(ScanJob{frames, samples, config, 6, 7}).has_value());

    const std::vector<uint64_t> overflowing = {std::numeric_limits<uint64_t>::max() / 576};
    EXPECT_FALSE(scan(ScanJob{overflowing, samples, config, 0, 1}).has_value());
}

TEST(Mp3ScanOffsetRange, RangesAgreeWithTheWholeScan) {
    // Splitting the offsets over several ranges finds the same best score and lowest offset.
    GridScanConfig config = small_config();
    config.long_bands = {{0, 4}, {4, 8}, {8, 12}, {12, 16}};
    config.long_thresholds = {0.02, 0.02, 0.02, 0.02};
    const std::vector<uint64_t> frames = {1, 0};
    const std::vector<double> samples = noise(4000, 9);
    const WorkerResult whole = scan(ScanJob{frames, samples, config, 0, 24});
    ASSERT_TRUE(whole.has_value());
    OffsetScore best{0.0, 0};
    for (uint64_t first = 0; first < 24; first += 5) {
        const WorkerResult part =
            scan(ScanJob{frames, samples, config, first, std::min<uint64_t>(first + 5, 24)});
        ASSERT_TRUE(part.has_value());
        EXPECT_GE(part->offset, first);
        if (part->score > best.score) best = *part;
    }
    EXPECT_EQ(best, *whole);
}

}  // namespace
}  // namespace quorvik::mp3
