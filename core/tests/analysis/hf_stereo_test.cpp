#include "analysis/hf_stereo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace quorvik {
namespace {

constexpr double pi = 3.141592653589793;

using Pair = std::pair<double, double>;  // (mid, side)

// Feeds frames built from mid and side: left = mid + side, right = mid - side.
HfStereoAnalyzer run(uint32_t rate, uint64_t frames, const std::function<Pair(uint64_t)>& source) {
    HfStereoAnalyzer hf(rate);
    for (uint64_t n = 0; n < frames; ++n) {
        const auto [mid, side] = source(n);
        const float frame[2] = {static_cast<float>(mid + side), static_cast<float>(mid - side)};
        hf.push_frame(frame);
    }
    return hf;
}

double tone(double frequency, uint64_t n, uint32_t rate) {
    return std::sin(2.0 * pi * frequency * static_cast<double>(n) / rate);
}

// Steady-state gain of a band filter for a sine, in dB.
double band_gain_db(BandFilter filter, double frequency, uint32_t rate) {
    double energy = 0.0;
    for (uint64_t n = 0; n < 2 * rate; ++n) {
        const double y = filter.process(tone(frequency, n, rate));
        if (n >= rate) energy += y * y;
    }
    return 10.0 * std::log10(energy / rate / 0.5);
}

TEST(HfStereoAnalyzer, BandFiltersFollowTheRate) {
    EXPECT_EQ(HfStereoAnalyzer(44100).window_len(), 22050u);
    EXPECT_EQ(HfStereoAnalyzer(24001).window_len(), 12001u);  // 12000.5 rounds up
    EXPECT_TRUE(HfStereoAnalyzer(44100).filter(0).low_pass);
    EXPECT_TRUE(HfStereoAnalyzer(44100).filter(1).low_pass);
    EXPECT_FALSE(HfStereoAnalyzer(32000).filter(0).low_pass);
    EXPECT_FALSE(HfStereoAnalyzer(40000).filter(0).low_pass);  // Nyquist exactly at 20 kHz
    EXPECT_TRUE(HfStereoAnalyzer(32000).filter(1).low_pass);

    const BandFilter high(6000.0, 20000.0, 44100);
    EXPECT_NEAR(band_gain_db(high, 10000.0, 44100), 0.0, 0.5);
    EXPECT_LT(band_gain_db(high, 3000.0, 44100), -40.0);  // an octave below: 8th order
    const BandFilter middle(1500.0, 5000.0, 44100);
    EXPECT_NEAR(band_gain_db(middle, 2800.0, 44100), 0.0, 0.5);
    EXPECT_LT(band_gain_db(middle, 700.0, 44100), -40.0);
    EXPECT_LT(band_gain_db(middle, 10000.0, 44100), -40.0);
    // At the corner an 8th-order Butterworth is 3 dB down.
    EXPECT_NEAR(band_gain_db(BandFilter(6000.0, 20000.0, 96000), 6000.0, 96000), -3.0, 0.2);
}

TEST(HfStereoAnalyzer, StereoFilterComputesExactlyWhatTwoFiltersWould) {
    for (uint32_t rate : {32000u, 44100u, 96000u}) {
        for (double low : {1500.0, 6000.0}) {
            const BandFilter reference(low, low == 1500.0 ? 5000.0 : 20000.0, rate);
            BandFilter mid = reference, side = reference;
            StereoBandFilter both(reference);
            uint32_t seed = 12345;
            for (int n = 0; n < 5000; ++n) {
                seed = seed * 1664525u + 1013904223u;
                const double a = static_cast<double>(seed >> 8) / (1 << 24) - 0.5;
                const double b = 0.3 * a + 0.01 * static_cast<double>(n % 7);
                const StereoBandFilter::Lanes y = both.process(StereoBandFilter::Lanes{a, b});
                ASSERT_EQ(y[0], mid.process(a)) << rate << " " << low << " " << n;
                ASSERT_EQ(y[1], side.process(b)) << rate << " " << low << " " << n;
            }
        }
    }
}

TEST(HfStereoAnalyzer, IdenticalChannelsAreNotSuspicious) {
    const uint32_t rate = 44100;
    const HfStereoAnalyzer hf = run(rate, 3 * rate, [&](uint64_t n) {
        return Pair{0.3 * tone(3000.0, n, rate) + 0.3 * tone(9000.0, n, rate), 0.0};
    });
    EXPECT_EQ(hf.windows(), 6u);
    const auto s = hf.finish();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->high_ratio_db, -120.0f);
    EXPECT_EQ(s->mid_ratio_db, -120.0f);
    EXPECT_EQ(s->suspicious_share, 0.0f);
    EXPECT_FALSE(s->flagged);
}

// The middle band wide (side at -6 dB) in `wide` of every 100 windows, narrow (-20 dB) in
// the others; the high band nearly mono (-60 dB) throughout.
std::optional<HfStereoSummary> mixed_windows(uint32_t wide_per_100, uint64_t windows) {
    const uint32_t rate = 24000;
    const uint64_t len = rate / 2;
    const HfStereoAnalyzer hf = run(rate, windows * len, [&](uint64_t n) {
        const double side_gain = (n / len) % 100 < wide_per_100 ? 0.5 : 0.1;
        const double mid3k = 0.3 * tone(3000.0, n, rate);
        const double high = 0.3 * tone(8000.0, n, rate);
        return Pair{mid3k + high, side_gain * mid3k + 0.001 * high};
    });
    EXPECT_EQ(hf.windows(), windows);
    return hf.finish();
}

TEST(HfStereoAnalyzer, FlagsANarrowHighBandInMostWindows) {
    const auto all = mixed_windows(100, 6);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->suspicious_share, 1.0f);
    EXPECT_NEAR(all->mid_ratio_db, -6.0, 0.5);
    EXPECT_LT(all->high_ratio_db, -40.0);
    EXPECT_TRUE(all->flagged);

    const auto seventy = mixed_windows(70, 100);
    ASSERT_TRUE(seventy);
    EXPECT_EQ(seventy->suspicious_share, 0.7f);
    EXPECT_TRUE(seventy->flagged);

    const auto sixty_nine = mixed_windows(69, 100);
    ASSERT_TRUE(sixty_nine);
    EXPECT_EQ(sixty_nine->suspicious_share, 0.69f);
    // The overall ratios still qualify; only the share is too small.
    EXPECT_LE(sixty_nine->high_ratio_db, -20.0f);
    EXPECT_GE(sixty_nine->mid_ratio_db, -12.0f);
    EXPECT_FALSE(sixty_nine->flagged);
}

TEST(HfStereoAnalyzer, NeedsThreeCountedWindows) {
    const uint32_t rate = 44100;
    auto wide = [&](uint64_t n) {
        return Pair{0.3 * tone(3000.0, n, rate) + 0.3 * tone(9000.0, n, rate),
                    0.1 * tone(3000.0, n, rate) + 0.1 * tone(9000.0, n, rate)};
    };
    const HfStereoAnalyzer short_stream = run(rate, rate * 12 / 10, wide);
    EXPECT_EQ(short_stream.windows(), 2u);
    EXPECT_FALSE(short_stream.finish());
    EXPECT_TRUE(run(rate, rate * 3 / 2, wide).finish());

    // Mid band silent: no window counts.
    const HfStereoAnalyzer quiet_middle = run(rate, rate * 3, [&](uint64_t n) {
        return Pair{0.3 * tone(14000.0, n, rate), 0.1 * tone(14000.0, n, rate)};
    });
    EXPECT_EQ(quiet_middle.windows(), 0u);
    EXPECT_FALSE(quiet_middle.finish());
}

TEST(HfStereoAnalyzer, ConstantInputGivesExactZeros) {
    // The seeded first section sees no step, so every output is exactly 0.
    const HfStereoAnalyzer hf = run(48000, 48000 * 3, [](uint64_t) { return Pair{0.4, 0.1}; });
    EXPECT_EQ(hf.outputs(), (std::array<double, 4>{0.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(hf.windows(), 0u);
    EXPECT_FALSE(hf.finish());
}

TEST(HfStereoAnalyzer, ABadFrameEndsTheAnalysis) {
    const uint32_t rate = 44100;
    auto source = [&](uint64_t n) {
        return Pair{0.3 * tone(3000.0, n, rate) + 0.3 * tone(9000.0, n, rate),
                    0.1 * tone(3000.0, n, rate)};
    };
    for (int bad = 0; bad < 3; ++bad) {
        HfStereoAnalyzer hf(rate);
        for (uint64_t n = 0; n < 3 * rate; ++n) {
            const auto [mid, side] = source(n);
            float frame[2] = {static_cast<float>(mid + side), static_cast<float>(mid - side)};
            if (n == rate && bad == 0) frame[1] = std::nanf("");
            if (n == rate && bad == 1) frame[0] = -INFINITY;
            const size_t width = n == rate && bad == 2 ? 1 : 2;
            hf.push_frame(std::span<const float>(frame, width));
        }
        EXPECT_EQ(hf.state(), HfStereoAnalyzer::State::Invalidated) << bad;
        EXPECT_FALSE(hf.finish()) << bad;
    }
}

// Whole blocks (both bands side by side where the rate gives every filter its low-pass
// half) against single frames: the same windows, outputs and summary, with a bad frame
// inside a block, on a window's last frame, or none.
TEST(HfStereoAnalyzer, BlocksComputeWhatSingleFramesDo) {
    struct Case {
        uint32_t rate;
        int64_t bad;  // frame index, or -1
        size_t block;
    };
    const std::vector<Case> cases = {{44100, -1, 16384},    {44100, -1, 1},    {44100, 30000, 4096},
                                     {44100, 22049, 22050}, {48000, -1, 1000}, {32000, -1, 16384},
                                     {32000, 5, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " bad " << c.bad << " block " << c.block);
        std::vector<float> v;
        const uint64_t frames = 4 * c.rate + 123;
        for (uint64_t n = 0; n < frames; ++n) {
            const double mid = 0.3 * tone(3000.0, n, c.rate) + 0.3 * tone(9000.0, n, c.rate);
            const double side = 0.1 * tone(3000.0, n, c.rate) + 0.01 * tone(11000.0, n, c.rate);
            v.push_back(static_cast<float>(mid + side));
            v.push_back(static_cast<float>(mid - side));
        }
        if (c.bad >= 0) v[2 * static_cast<size_t>(c.bad) + 1] = std::nanf("");
        HfStereoAnalyzer single(c.rate), blocks(c.rate);
        for (size_t i = 0; i < v.size(); i += 2)
            single.push_frame(std::span<const float>(&v[i], 2));
        for (size_t i = 0; i < v.size(); i += 2 * c.block) {
            blocks.push_frames(
                std::span<const float>(v).subspan(i, std::min(2 * c.block, v.size() - i)));
        }
        EXPECT_EQ(single.state(), blocks.state());
        EXPECT_EQ(single.windows(), blocks.windows());
        EXPECT_EQ(single.suspicious(), blocks.suspicious());
        EXPECT_EQ(single.outputs(), blocks.outputs());
        EXPECT_EQ(single.finish(), blocks.finish());
    }
}

// Side at `high_db` of mid in the high band (a 12 kHz tone) and at `mid_db` in the middle band (a
// 2.5 kHz tone), steady over six windows at 44.1 kHz. Both tones sit far enough from the other
// band that each reported ratio lands within a few thousandths of a dB of the gain it was given.
std::optional<HfStereoSummary> steady_ratios(double high_db, double mid_db) {
    const uint32_t rate = 44100;
    const double high_gain = std::pow(10.0, high_db / 20.0);
    const double mid_gain = std::pow(10.0, mid_db / 20.0);
    const HfStereoAnalyzer hf = run(rate, 6 * rate / 2, [&](uint64_t n) {
        const double high = 0.3 * tone(12000.0, n, rate);
        const double middle = 0.3 * tone(2500.0, n, rate);
        return Pair{high + middle, high_gain * high + mid_gain * middle};
    });
    EXPECT_EQ(hf.windows(), 6u);
    return hf.finish();
}

// Each limit of the narrow-high-band test taken alone, a hundredth of a dB on either side, with
// the other two limits met by a wide margin: -20 dB for the high band at most, -12 dB for the
// middle band at least, 12 dB between them at least.
TEST(HfStereoAnalyzer, EachRatioLimitHoldsToAHundredthOfADb) {
    struct Case {
        const char* name;
        double high_db;
        double mid_db;
        bool flagged;
    };
    const std::vector<Case> cases = {
        {"high band just inside -20", -20.01, 0.0, true},
        {"high band just outside -20", -19.99, 0.0, false},
        {"middle band just inside -12", -40.0, -11.99, true},
        {"middle band just outside -12", -40.0, -12.01, false},
        {"gap just inside 12", -22.0, -9.99, true},
        {"gap just outside 12", -22.0, -10.01, false},
    };
    for (const Case& c : cases) {
        const auto s = steady_ratios(c.high_db, c.mid_db);
        ASSERT_TRUE(s) << c.name;
        EXPECT_NEAR(s->high_ratio_db, c.high_db, 0.003) << c.name;
        EXPECT_NEAR(s->mid_ratio_db, c.mid_db, 0.003) << c.name;
        EXPECT_EQ(s->suspicious_share, c.flagged ? 1.0f : 0.0f) << c.name;
        EXPECT_EQ(s->flagged, c.flagged) << c.name;
    }
}

// A window counts only when the mid signal of each band has an RMS above 0.001: half a per cent
// below it in one band (the other just above), no window counts; just above in both, all six do.
TEST(HfStereoAnalyzer, WindowsCountAboveAMidRmsOfOneThousandth) {
    struct Case {
        const char* name;
        double high_rms;
        double middle_rms;
        uint32_t windows;
    };
    const std::vector<Case> cases = {
        {"both bands just above", 1.005e-3, 1.005e-3, 6},
        {"high band just below", 0.995e-3, 1.005e-3, 0},
        {"middle band just below", 1.005e-3, 0.995e-3, 0},
    };
    const uint32_t rate = 44100;
    for (const Case& c : cases) {
        const HfStereoAnalyzer hf = run(rate, 6 * rate / 2, [&](uint64_t n) {
            const double mid = std::sqrt(2.0) * (c.high_rms * tone(12000.0, n, rate) +
                                                 c.middle_rms * tone(2500.0, n, rate));
            return Pair{mid, 0.5 * mid};
        });
        EXPECT_EQ(hf.windows(), c.windows) << c.name;
        EXPECT_EQ(hf.finish().has_value(), c.windows != 0) << c.name;
    }
}

}  // namespace
}  // namespace quorvik
