#include "dsd/spectral.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quorvik {
namespace {

constexpr uint32_t pcm_rate = 352800;
constexpr uint64_t fft_len = 8192;
constexpr double bin_hz = static_cast<double>(pcm_rate) / static_cast<double>(fft_len);

struct BandLevel {
    double low_hz;
    double high_hz;
    float db;
};

// 4097 bins at -120 dB with the given bands set; later bands overwrite earlier ones.
std::vector<float> spectrum(std::initializer_list<BandLevel> bands) {
    std::vector<float> db(4097, -120.0f);
    for (const auto& band : bands) {
        for (size_t k = static_cast<size_t>(band.low_hz / bin_hz);
             k <= static_cast<size_t>(band.high_hz / bin_hz); ++k) {
            db[k] = band.db;
        }
    }
    return db;
}

TEST(PcmBrickWall, FindsTheFortyFourPointOneFamily) {
    // A = -20, B = -55 in the 44.1 kHz bands; the 48 kHz bands read -60 and -70 there.
    std::vector<float> db(4097, -120.0f);
    const auto band = [](double hz) { return static_cast<size_t>(hz / bin_hz); };
    for (size_t k = band(20050); k <= band(21850); ++k) db[k] = -20.0f;
    for (size_t k = band(22350); k <= band(24050); ++k) db[k] = -55.0f;
    for (size_t k = band(24300); k <= band(26000); ++k) db[k] = -70.0f;
    const PcmBrickWall wall = detect_pcm_brick_wall(db, pcm_rate, fft_len);
    EXPECT_TRUE(wall.found);
    EXPECT_EQ(wall.freq_hz, 22050.0);
    EXPECT_EQ(wall.drop_db, 35.0f);
}

TEST(PcmBrickWall, FamiliesAndThresholds) {
    const auto inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> db;
        PcmBrickWall expected;
    };
    const Case cases[] = {
        {"flat", spectrum({}), {}},
        {"48 kHz edge", spectrum({{0, 24000, -10.0f}}), {true, 24000.0, 110.0f}},
        {"drop of exactly 30 counts",
         spectrum({{0, 22100, -40.0f}, {22101, 26000, -70.0f}}),
         {true, 22050.0, 30.0f}},
        {"drop just under 30", spectrum({{0, 22100, -40.0f}, {22101, 26000, -69.5f}}), {}},
        {"level below the edge at -80 is not tested", spectrum({{0, 22100, -80.0f}}), {}},
        {"level just above -80", spectrum({{0, 22100, -79.5f}}), {true, 22050.0, 40.5f}},
        {"no finite value above the edge",
         spectrum({{0, 22100, -10.0f}, {22101, 30000, -inf}}),
         {}},
        {"non-finite bins are left out of the mean",
         spectrum({{0, 20500, -10.0f},
                   {20500, 21000, std::numeric_limits<float>::quiet_NaN()},
                   {21000, 22100, -10.0f}}),
         {true, 22050.0, 110.0f}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect_pcm_brick_wall(c.db, pcm_rate, fft_len), c.expected) << c.name;
    }
}

TEST(PcmBrickWall, TheFortyEightFamilyMustBeStrictlyDeeper) {
    // Below 22000 Hz at 0 dB, 22000-24200 at -35, above at -70: both families drop 35 dB.
    std::vector<float> db(4097, -70.0f);
    for (size_t k = 0; k < 4097; ++k) {
        const double hz = static_cast<double>(k) * bin_hz;
        if (hz < 21900)
            db[k] = 0.0f;
        else if (hz < 24200)
            db[k] = -35.0f;
    }
    // 44.1: A = 0 (20050-21850), B = -35 (22350-24050); 48: A = -35, B = -70.
    const PcmBrickWall tie = detect_pcm_brick_wall(db, pcm_rate, fft_len);
    EXPECT_EQ(tie, (PcmBrickWall{true, 22050.0, 35.0f}));
    for (size_t k = 0; k < 4097; ++k) {
        if (static_cast<double>(k) * bin_hz >= 24200) db[k] = -70.5f;
    }
    EXPECT_EQ(detect_pcm_brick_wall(db, pcm_rate, fft_len), (PcmBrickWall{true, 24000.0, 35.5f}));
}

TEST(PcmBrickWall, TooFewBinsOrCollapsedBandsFindNothing) {
    const auto edge = spectrum({{0, 22100, 0.0f}});
    ASSERT_TRUE(detect_pcm_brick_wall(edge, pcm_rate, fft_len).found);
    EXPECT_FALSE(detect_pcm_brick_wall(std::vector<float>(15, 0.0f), pcm_rate, fft_len).found);
    EXPECT_FALSE(detect_pcm_brick_wall(edge, pcm_rate, 0).found);
    EXPECT_FALSE(detect_pcm_brick_wall(edge, 0, fft_len).found);
    // At 1 Hz the bands lie far beyond the last bin; at 44100 Hz the upper bands lie past
    // the last bin (22050 Hz) and collapse.
    EXPECT_FALSE(detect_pcm_brick_wall(edge, 1, fft_len).found);
    EXPECT_FALSE(detect_pcm_brick_wall(edge, 44100, fft_len).found);
}

struct Family {
    double below_low_hz, below_high_hz, above_low_hz, above_high_hz, edge_hz;
};
constexpr Family family_44k = {20050.0, 21850.0, 22350.0, 24050.0, 22050.0};
constexpr Family family_48k = {22000.0, 23800.0, 24300.0, 26000.0, 24000.0};

// 4097 bins at -120 dB holding one family's bands, bins found by truncating Hz over bin width.
// Each band sits at `level` with its first and last bin n dB lower (n bins in the band), so its
// mean is exactly level - 2; the bins just outside hold -50 dB, which a band one bin wider
// takes in, and a band one bin narrower loses its low edge bins.
std::vector<float> marked_bands(const Family& family, double bin_width) {
    std::vector<float> db(4097, -120.0f);
    const auto mark = [&](double low_hz, double high_hz, float level) {
        const auto lo = static_cast<size_t>(std::trunc(low_hz / bin_width));
        const auto hi = static_cast<size_t>(std::trunc(high_hz / bin_width));
        const auto n = static_cast<float>(hi - lo + 1);
        for (size_t k = lo; k <= hi; ++k) db[k] = level;
        db[lo] = db[hi] = level - n;
        db[lo - 1] = db[hi + 1] = -50.0f;
    };
    mark(family.below_low_hz, family.below_high_hz, 0.0f);
    mark(family.above_low_hz, family.above_high_hz, -100.0f);
    return db;
}

TEST(PcmBrickWall, BandEdgesAreWholeBinsTruncatedAndInclusive) {
    // 50 Hz bins put every edge on a bin; 40 Hz bins leave fractions of .25, .75 and .5.
    struct Case {
        const Family* family;
        uint32_t rate;
    };
    for (const Case c : {Case{&family_44k, 409600}, Case{&family_48k, 409600},
                         Case{&family_44k, 327680}, Case{&family_48k, 327680}}) {
        const double width = static_cast<double>(c.rate) / 8192.0;
        const auto db = marked_bands(*c.family, width);
        EXPECT_EQ(detect_pcm_brick_wall(db, c.rate, 8192),
                  (PcmBrickWall{true, c.family->edge_hz, 100.0f}))
            << c.family->edge_hz << " at " << width << " Hz per bin";
    }
}

TEST(PcmBrickWall, ShortSpectraAndBandsAtTheLastBin) {
    // 1750 Hz bins: the 48 kHz bands are bins 12-13 and 13-14 (14 clamped to the last bin of a
    // 15-bin spectrum). Bins up to 13 at 0 dB and the rest at -120 drop 60 dB.
    const auto edge_at_14 = [](size_t bins) {
        std::vector<float> db(bins, -120.0f);
        for (size_t k = 0; k <= 13; ++k) db[k] = 0.0f;
        return db;
    };
    EXPECT_EQ(detect_pcm_brick_wall(edge_at_14(16), 28000, 16),
              (PcmBrickWall{true, 24000.0, 60.0f}));
    EXPECT_FALSE(detect_pcm_brick_wall(edge_at_14(15), 28000, 16).found) << "under 16 bins";

    // 2000 Hz bins: both lower bands are one bin (10 and 11), which is too narrow to test.
    std::vector<float> narrow(17, -120.0f);
    for (size_t k = 0; k <= 10; ++k) narrow[k] = 0.0f;
    EXPECT_FALSE(detect_pcm_brick_wall(narrow, 64000, 32).found);

    // 6.25 Hz bins: the 48 kHz upper band (bins 3888-4160) ends at the last bin, 4096, whose
    // value is the band's only finite one.
    std::vector<float> db(4097, std::numeric_limits<float>::quiet_NaN());
    for (size_t k = 0; k < 3888; ++k) db[k] = k >= 3520 ? 0.0f : -120.0f;
    db[4096] = -120.0f;
    EXPECT_EQ(detect_pcm_brick_wall(db, 51200, 8192), (PcmBrickWall{true, 24000.0, 120.0f}));
}

TEST(PcmBrickWall, FortyEightFamilyDropOfExactlyThirtyCounts) {
    // The 44.1 kHz lower band reads -90, below the level the test needs.
    const auto db = spectrum({{0, 21999, -90.0f}, {22000, 24200, -40.0f}, {24201, 30000, -70.0f}});
    EXPECT_EQ(detect_pcm_brick_wall(db, pcm_rate, fft_len), (PcmBrickWall{true, 24000.0, 30.0f}));
}

TEST(PcmSourcedDsd, SentenceNamesTheEdgeAndTheRoundedDrop) {
    EXPECT_EQ(format_pcm_sourced_dsd(22050.0, 35.0f),
              "Upsampling: PCM-sourced DSD \u2014 digital brick wall at ~22.05 kHz (35 dB drop). "
              "The 1-bit stream was converted from a 44.1 kHz PCM source.");
    EXPECT_EQ(format_pcm_sourced_dsd(24000.0, 41.5f),
              "Upsampling: PCM-sourced DSD \u2014 digital brick wall at ~24.00 kHz (42 dB drop). "
              "The 1-bit stream was converted from a 48 kHz PCM source.");
    EXPECT_EQ(format_pcm_sourced_dsd(22050.0, 40.5f),
              "Upsampling: PCM-sourced DSD \u2014 digital brick wall at ~22.05 kHz (40 dB drop). "
              "The 1-bit stream was converted from a 44.1 kHz PCM source.");
    EXPECT_EQ(format_pcm_sourced_dsd(22050.0, 54.59f),
              "Upsampling: PCM-sourced DSD \u2014 digital brick wall at ~22.05 kHz (55 dB drop). "
              "The 1-bit stream was converted from a 44.1 kHz PCM source.");
}

TEST(PcmBrickWall, LimitsOneFloatStepEitherSide) {
    // Bands of one value with few significant bits average to that value exactly: A of
    // -2^-19 over B of -30 drops one float step under 30.
    const float tiny = -0x1p-19f;
    ASSERT_EQ(tiny - -30.0f, std::nextafter(30.0f, 0.0f));
    const float above_minus_80 = std::nextafter(-80.0f, 0.0f);
    struct Case {
        const char* name;
        std::vector<float> db;
        PcmBrickWall expected;
    };
    const Case cases[] = {
        {"drop of 30",
         spectrum({{0, 22100, 0.0f}, {22101, 26000, -30.0f}}),
         {true, 22050.0, 30.0f}},
        {"drop one step under 30", spectrum({{0, 22100, tiny}, {22101, 26000, -30.0f}}), {}},
        {"level of -80", spectrum({{0, 22100, -80.0f}}), {}},
        {"level one step above -80",
         spectrum({{0, 22100, above_minus_80}}),
         {true, 22050.0, above_minus_80 - -120.0f}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect_pcm_brick_wall(c.db, pcm_rate, fft_len), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quorvik
