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
