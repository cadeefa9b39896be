#include "transcode/band_tables.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvik {

namespace {

// Each band needs start < end and must begin where the previous one ended. An empty list fails at
// the ASSERT, which leaves the helper before front() is read.
void expect_contiguous(const std::vector<BandPair>& bands) {
    ASSERT_FALSE(bands.empty());
    EXPECT_EQ(bands.front().start, 0u);
    for (size_t i = 0; i < bands.size(); ++i) {
        EXPECT_LT(bands[i].start, bands[i].end) << i;
        if (i > 0) {
            EXPECT_EQ(bands[i].start, bands[i - 1].end) << i;
        }
    }
}

}  // namespace

TEST(BandTables, AacPairCountsAndEnds) {
    struct Case {
        uint32_t rate;
        size_t pairs;
        BandPair last;
    };
    // The last long band ends at 1024 at all three rates. 32 kHz has two more pairs, while band 11
    // is {48, 56} at every rate.
    for (const Case c : {Case{44100, 49, {928, 1024}}, Case{48000, 49, {928, 1024}},
                         Case{32000, 51, {992, 1024}}}) {
        const std::vector<BandPair> bands = aac_long_bands(c.rate);
        ASSERT_EQ(bands.size(), c.pairs) << c.rate;
        EXPECT_EQ(bands.front(), (BandPair{0, 4}));
        EXPECT_EQ(bands.back(), c.last);
        EXPECT_EQ(bands[11], (BandPair{48, 56}));
        expect_contiguous(bands);
    }
    const std::vector<BandPair> shorts = aac_short_bands();
    ASSERT_EQ(shorts.size(), 14u);
    EXPECT_EQ(shorts[5], (BandPair{20, 28}));
    EXPECT_EQ(shorts.back(), (BandPair{112, 128}));
    expect_contiguous(shorts);
    // A rate with no table gives an empty list rather than an error.
    EXPECT_TRUE(aac_long_bands(22050).empty());
}

TEST(BandTables, Mp3PairCountsAndEnds) {
    struct Case {
        uint32_t rate;
        BandPair last_long;
        BandPair last_short;
    };
    // Each rate ends its last long and short band at a different line, so each rate has its own
    // table while the counts stay at 21 and 12.
    for (const Case c : {Case{32000, {448, 550}, {138, 180}}, Case{44100, {342, 418}, {106, 136}},
                         Case{48000, {330, 384}, {100, 126}}}) {
        const std::vector<BandPair> longs = mp3_long_bands(c.rate);
        ASSERT_EQ(longs.size(), 21u) << c.rate;
        EXPECT_EQ(longs.back(), c.last_long);
        expect_contiguous(longs);
        const std::vector<BandPair> shorts = mp3_short_bands(c.rate);
        ASSERT_EQ(shorts.size(), 12u) << c.rate;
        EXPECT_EQ(shorts.back(), c.last_short);
        expect_contiguous(shorts);
    }
    EXPECT_EQ(mp3_long_bands(44100)[7], (BandPair{30, 36}));
    EXPECT_EQ(mp3_short_bands(48000)[6], (BandPair{28, 38}));
    EXPECT_TRUE(mp3_long_bands(96000).empty());
    EXPECT_TRUE(mp3_short_bands(96000).empty());
}

TEST(BandThresholds, ReproduceTheReferenceValues) {
    struct Case {
        uint64_t width;
        const char* threshold;
    };
    const Case cases[] = {{1, "0.0034033604"},  {4, "0.0087448738"},  {8, "0.0227773898"},
                          {16, "0.0399871074"}, {32, "0.0526810092"}, {96, "0.0656362057"},
                          {128, "0.0680071712"}};
    for (const Case& c : cases) {
        const uint64_t width[] = {c.width};
        // Rounding to ten decimals makes the comparison exact at that precision: drift below the
        // tenth decimal can pass, and anything larger fails.
        EXPECT_EQ(fmt::format("{:.10f}", band_thresholds(width)[0]), c.threshold) << c.width;
    }
}

// The threshold of a band of w lines is 1/12 - s * erfinv(erf(1 / (12 s)) - 0.02) with
// s = sqrt(2 / (180 w)); here with the library's exact error function and a bisection.
TEST(BandThresholds, FollowTheExactErrorFunction) {
    // Bisection on [-6, 6] moves lo up while erf(mid) < h, which relies on erf rising. Its 200
    // halvings narrow the interval past double precision.
    const auto erfinv = [](double h) {
        double lo = -6.0, hi = 6.0;
        for (int i = 0; i < 200; ++i) {
            const double mid = 0.5 * (lo + hi);
            (std::erf(mid) < h ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    };
    for (const uint64_t w : {1u, 2u, 4u, 12u, 32u, 96u, 128u, 1024u}) {
        const double s = std::sqrt(2.0 / (180.0 * static_cast<double>(w)));
        // For w = 1, s = sqrt(2 / 180) ≈ 0.1054, so erf is taken at 1 / (12 s) ≈ 0.79.
        const double exact = 1.0 / 12.0 - s * erfinv(std::erf(1.0 / (12.0 * s)) - 0.02);
        const uint64_t width[] = {w};
        // The fitted error function is within 2e-7 of the exact one.
        EXPECT_NEAR(band_thresholds(width)[0], exact, 1e-7) << w;
    }
}

TEST(BandThresholds, EmptyZeroAndGrowth) {
    EXPECT_TRUE(band_thresholds({}).empty());
    const uint64_t zero[] = {0};
    // A band of width zero gives threshold 0.0, not the NaN or infinity that s = 0 would produce
    // in the formula.
    EXPECT_EQ(band_thresholds(zero), std::vector<double>{0.0});

    // Over widths 1 to 1024, thresholds must rise strictly and stay below 1/12.
    std::vector<uint64_t> widths;
    for (uint64_t w = 1; w <= 1024; ++w) widths.push_back(w);
    const std::vector<double> thresholds = band_thresholds(widths);
    ASSERT_EQ(thresholds.size(), widths.size());
    for (size_t i = 0; i < thresholds.size(); ++i) {
        EXPECT_LT(thresholds[i], 1.0 / 12.0) << widths[i];
        if (i > 0) {
            EXPECT_GT(thresholds[i], thresholds[i - 1]) << widths[i];
        }
    }
}

TEST(BandThresholds, InverseErfBoundsAndRoundTrip) {
    const double inf = std::numeric_limits<double>::infinity();
    // Inputs at or beyond ±1 map to infinities, not NaN.
    EXPECT_EQ(detail::grid_erfinv(-1.0), -inf);
    EXPECT_EQ(detail::grid_erfinv(1.0), inf);
    EXPECT_EQ(detail::grid_erfinv(1.5), inf);
    EXPECT_EQ(detail::grid_erfinv(0.0), 0.0);
    for (double h : {-0.9, -0.3, 0.05, 0.5, 0.97}) {
        EXPECT_NEAR(detail::grid_erf(detail::grid_erfinv(h)), h, 1e-12) << h;
    }
    // The fit agrees with the exact error function to about 1e-7.
    for (double z : {-2.0, -0.5, 0.0, 0.3, 1.0, 2.5})
        EXPECT_NEAR(detail::grid_erf(z), std::erf(z), 2e-7);
}

TEST(Linspace, EndpointsAndDegenerateCounts) {
    EXPECT_TRUE(linspace(0.3, 0.7, 0).empty());
    // A count of 1 yields only the start, with no division by count - 1.
    EXPECT_EQ(linspace(0.3, 0.7, 1), std::vector<double>{0.3});
    const std::vector<double> values = linspace(0.3, 0.7, 8);
    ASSERT_EQ(values.size(), 8u);
    // Values are rebuilt as i * step + start and compared exactly. The last one is only near 0.7
    // because of rounding.
    const double step = (0.7 - 0.3) / 7.0;
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(values[i], static_cast<double>(i) * step + 0.3);
    EXPECT_EQ(values.front(), 0.3);
    EXPECT_NEAR(values.back(), 0.7, 1e-15);
}

TEST(GridConfig, AacAndMp3SidesFillEveryField) {
    const GridScanConfig aac = aac_grid_config(44100);
    EXPECT_EQ(aac.long_bands.size(), 49u);
    ASSERT_EQ(aac.long_thresholds.size(), 49u);
    ASSERT_EQ(aac.short_thresholds.size(), 14u);
    EXPECT_EQ(aac.multipliers, linspace(0.3, 0.7, 8));
    // A short band of width 4 is tested over eight windows: w = 32.
    const uint64_t w4[] = {4}, w32[] = {32}, w96[] = {96}, w12[] = {12};
    // Long thresholds use each band's own width: {0, 4} gives width 4, and the last 44.1 kHz band
    // {928, 1024} gives 96.
    EXPECT_EQ(aac.long_thresholds[0], band_thresholds(w4)[0]);
    EXPECT_EQ(aac.long_thresholds.back(), band_thresholds(w96)[0]);
    EXPECT_EQ(aac.short_thresholds[0], band_thresholds(w32)[0]);

    const GridScanConfig mp3 = mp3_grid_config(44100, LatticeSearchParams::mp3());
    EXPECT_EQ(mp3.long_bands.size(), 21u);
    EXPECT_EQ(mp3.long_thresholds.size(), 21u);
    EXPECT_EQ(mp3.short_bands.size(), 12u);
    ASSERT_EQ(mp3.short_thresholds.size(), 12u);
    // The MP3 multipliers span 0.5 to 0.7, and the AAC ones span 0.3 to 0.7, both with eight
    // points.
    EXPECT_EQ(mp3.multipliers, linspace(0.5, 0.7, 8));
    // Three short windows per granule: a short band of width 4 uses w = 12.
    EXPECT_EQ(mp3.short_thresholds[0], band_thresholds(w12)[0]);
}

}  // namespace quorvik
