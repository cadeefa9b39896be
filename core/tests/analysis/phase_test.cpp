#include "analysis/phase.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace quorvik {
namespace {

constexpr double pi = 3.141592653589793;

using Pair = std::pair<float, float>;

std::optional<PhaseSummary> run(uint32_t rate, uint64_t frames,
                                const std::function<Pair(uint64_t)>& source) {
    PhaseAnalyzer phase(rate);
    for (uint64_t n = 0; n < frames; ++n) {
        const Pair p = source(n);
        const float frame[2] = {p.first, p.second};
        phase.push_frame(frame);
    }
    return phase.finish();
}

// Deterministic white noise in [-0.5, 0.5).
struct Noise {
    std::mt19937 random;
    std::uniform_real_distribution<float> u{-0.5f, 0.5f};
    explicit Noise(uint32_t seed) : random(seed) {}
    float operator()() { return u(random); }
};

std::vector<const BandPhaseStats*> all_bands(const PhaseSummary& s) {
    return {&s.overall, &s.bands[0].stats, &s.bands[1].stats, &s.bands[2].stats, &s.bands[3].stats};
}

TEST(PhaseAnalyzer, FftLengthAndBandEdgesFollowTheRate) {
    struct Row {
        uint32_t rate;
        uint64_t n;
        double top_edge;  // upper edge of the 6000 Hz band
    };
    // A fifth of a second rounds up: 10240 Hz needs exactly 2048 samples, 10241 Hz one more.
    for (const Row& r :
         {Row{8000, 2048, 4000.0}, Row{10240, 2048, 5120.0}, Row{10241, 4096, 5120.5},
          Row{22050, 8192, 11025.0}, Row{40960, 8192, 20000.0}, Row{40961, 16384, 20000.0},
          Row{44100, 16384, 20000.0}, Row{48000, 16384, 20000.0}, Row{96000, 32768, 20000.0},
          Row{768000, 262144, 20000.0}}) {
        EXPECT_EQ(PhaseAnalyzer::fft_length(r.rate), r.n) << r.rate;
        Noise noise(1);
        const auto s = run(r.rate, r.n, [&](uint64_t) {
            const float v = noise();
            return Pair{v, v};
        });
        ASSERT_TRUE(s) << r.rate;
        EXPECT_EQ(s->fft_frames, 1u);
        EXPECT_EQ(s->window_s, static_cast<double>(r.n) / r.rate);
        EXPECT_EQ(s->hop_s, 0.5 * static_cast<double>(r.n) / r.rate);
        const double nyquist = r.rate / 2.0;
        EXPECT_EQ(s->bands[0].low_hz, 20.0);
        EXPECT_EQ(s->bands[0].high_hz, std::min(nyquist, 200.0));
        EXPECT_EQ(s->bands[1].low_hz, 200.0);
        EXPECT_EQ(s->bands[1].high_hz, std::min(nyquist, 2000.0));
        EXPECT_EQ(s->bands[2].low_hz, 2000.0);
        EXPECT_EQ(s->bands[2].high_hz, std::min(nyquist, 6000.0));
        EXPECT_EQ(s->bands[3].low_hz, 6000.0);
        EXPECT_EQ(s->bands[3].high_hz, r.top_edge);
        // Below 12000 Hz nothing reaches 6000 Hz.
        EXPECT_EQ(s->bands[3].stats.measured, r.rate < 12000 ? 0u : 1u) << r.rate;
    }
    // No frame analysed yet.
    EXPECT_FALSE(PhaseAnalyzer(44100).finish());
}

TEST(PhaseAnalyzer, CountsFramesEveryHalfWindow) {
    const uint32_t rate = 8000;
    Noise noise(2);
    auto same = [&](uint64_t) {
        const float v = noise();
        return Pair{v, v};
    };
    EXPECT_FALSE(run(rate, 2047, same));
    EXPECT_EQ(run(rate, 2048 + 1023, same)->fft_frames, 1u);
    EXPECT_EQ(run(rate, 2048 + 1024, same)->fft_frames, 2u);
    EXPECT_EQ(run(rate, 2048 + 5 * 1024, same)->fft_frames, 6u);
}

TEST(PhaseAnalyzer, IdenticalChannelsCorrelateFully) {
    Noise noise(3);
    const auto s = run(44100, 44100 * 2, [&](uint64_t) {
        const float v = noise();
        return Pair{v, v};
    });
    ASSERT_TRUE(s);
    for (const BandPhaseStats* b : all_bands(*s)) {
        EXPECT_EQ(b->measured, 1u);
        EXPECT_EQ(b->frames, s->fft_frames);
        EXPECT_EQ(b->correlation, 1.0f);
        EXPECT_EQ(b->min_correlation, 1.0f);
        EXPECT_EQ(b->share_le_minus_half, 0.0);
        EXPECT_EQ(b->min_time_s, 0.0);
    }
}

TEST(PhaseAnalyzer, InvertedChannelsCorrelateNegatively) {
    Noise noise(4);
    const auto s = run(48000, 48000 * 2, [&](uint64_t) {
        const float v = noise();
        return Pair{v, -v};
    });
    ASSERT_TRUE(s);
    for (const BandPhaseStats* b : all_bands(*s)) {
        EXPECT_EQ(b->measured, 1u);
        EXPECT_EQ(b->correlation, -1.0f);
        EXPECT_EQ(b->min_correlation, -1.0f);
        EXPECT_EQ(b->share_le_minus_half, 1.0);
        EXPECT_EQ(b->min_time_s, 0.0);
    }
}

TEST(PhaseAnalyzer, MeasuresPartialCorrelationAndWhenItDips) {
    // Right = half the left plus independent noise: correlation 1/sqrt(2) in every band. From
    // 2 s on the right channel turns against the left, so the minimum lies there.
    const uint32_t rate = 44100;
    Noise a(5), b(6);
    const auto s = run(rate, rate * 4, [&](uint64_t n) {
        const float l = a(), r = b();
        const float sign = n >= 2 * rate ? -1.0f : 1.0f;
        return Pair{l, sign * (0.5f * l + 0.5f * r)};
    });
    ASSERT_TRUE(s);
    const double hop = s->hop_s;
    for (const BandPhaseStats* st : all_bands(*s)) {
        EXPECT_EQ(st->measured, 1u);
        EXPECT_NEAR(st->min_correlation, -std::sqrt(0.5), 0.12);
        // The first frame entirely after the turn starts at 2 s or later.
        EXPECT_GE(st->min_time_s, 2.0 - 2 * hop);
        EXPECT_NEAR(std::remainder(st->min_time_s, hop), 0.0, 1e-9);
        // Positive and negative halves cancel overall.
        EXPECT_NEAR(st->correlation, 0.0, 0.15);
    }
    const auto plain = run(rate, rate * 2, [&](uint64_t) {
        const float l = a(), r = b();
        return Pair{l, 0.5f * l + 0.5f * r};
    });
    ASSERT_TRUE(plain);
    for (const BandPhaseStats* st : all_bands(*plain)) {
        EXPECT_NEAR(st->correlation, std::sqrt(0.5), 0.05);
        EXPECT_EQ(st->share_le_minus_half, 0.0);
    }
}

TEST(PhaseAnalyzer, ALowToneMeasuresOnlyItsBand) {
    const uint32_t rate = 44100;
    const auto s = run(rate, rate, [&](uint64_t n) {
        const auto v = static_cast<float>(0.5 * std::sin(2.0 * pi * 100.0 * double(n) / rate));
        return Pair{v, v};
    });
    ASSERT_TRUE(s);
    EXPECT_EQ(s->overall.measured, 1u);
    EXPECT_EQ(s->bands[0].stats.measured, 1u);
    EXPECT_EQ(s->bands[1].stats.measured, 0u);
    EXPECT_EQ(s->bands[2].stats.measured, 0u);
    EXPECT_EQ(s->bands[3].stats.measured, 0u);
}

TEST(PhaseAnalyzer, SilenceInOneChannelOrABadFrameGivesNoSummary) {
    const uint32_t rate = 8000;
    Noise noise(7);
    EXPECT_FALSE(run(rate, rate * 2, [&](uint64_t) { return Pair{noise(), 0.0f}; }));
    EXPECT_FALSE(run(rate, rate * 2, [&](uint64_t n) {
        return Pair{noise(), n == 5000 ? std::nanf("") : noise()};
    }));
    EXPECT_FALSE(run(rate, rate * 2, [&](uint64_t n) {
        return Pair{n == 100 ? INFINITY : noise(), noise()};
    }));

    PhaseAnalyzer phase(rate);
    for (uint64_t n = 0; n < 2 * rate; ++n) {
        const float frame[2] = {noise(), noise()};
        phase.push_frame(n == 3000 ? std::span<const float>(frame, 1)
                                   : std::span<const float>(frame));
    }
    EXPECT_FALSE(phase.valid());
    EXPECT_FALSE(phase.finish());
}

TEST(PhaseAnalyzer, ConstantOffsetDoesNotCount) {
    // A DC offset on top of the signal is removed before the transform.
    Noise a(8), b(9);
    const auto s = run(8000, 8000 * 2, [&](uint64_t) {
        const float v = a();
        return Pair{0.25f + v, -0.25f + v};
    });
    ASSERT_TRUE(s);
    EXPECT_EQ(s->overall.correlation, 1.0f);
}

// A tone on bin k of a frame of n samples: with the periodic Hann window its power lies in bins
// k - 1, k and k + 1 alone.
float bin_tone(uint64_t k, uint64_t n, uint64_t i, double amplitude = 0.5) {
    return static_cast<float>(
        amplitude * std::sin(2.0 * pi * static_cast<double>(k * i % n) / static_cast<double>(n)));
}

TEST(PhaseAnalyzer, EachBinCountsInTheBandHoldingItsFrequency) {
    // 40960 Hz: bins of exactly 5 Hz, so 20, 200, 2000, 6000 and 20000 Hz fall on bins 4, 40,
    // 400, 1200 and 4000. The left tone sits one bin above the edge bin, the right one bin below:
    // the two channels share the edge bin only, and a band is measured exactly when it holds it.
    // The tones are loud, so that any leakage beyond their three bins would lift another band
    // over the power floor.
    const uint32_t rate = 40960;
    const uint64_t n = 8192;
    const double loud = 1000.0;
    struct Row {
        uint64_t edge_bin;
        std::array<uint64_t, 5> measured;  // overall, then the four bands
    };
    for (const Row& r :
         {Row{4, {1, 1, 0, 0, 0}}, Row{40, {1, 0, 1, 0, 0}}, Row{400, {1, 0, 0, 1, 0}},
          Row{1200, {1, 0, 0, 0, 1}}, Row{4000, {0, 0, 0, 0, 0}}}) {
        const auto s = run(rate, n, [&](uint64_t i) {
            return Pair{bin_tone(r.edge_bin + 1, n, i, loud), bin_tone(r.edge_bin - 1, n, i, loud)};
        });
        if (r.measured == std::array<uint64_t, 5>{}) {
            // 20000 Hz is not counted: no band has power in both channels.
            EXPECT_FALSE(s) << r.edge_bin;
            continue;
        }
        ASSERT_TRUE(s) << r.edge_bin;
        std::array<uint64_t, 5> measured{};
        const auto bands = all_bands(*s);
        for (size_t b = 0; b < bands.size(); ++b) measured[b] = bands[b]->measured;
        EXPECT_EQ(measured, r.measured) << r.edge_bin;
    }
}

TEST(PhaseAnalyzer, BandPowerIsTheMeanSquareAndMustExceedTheFloor) {
    // 8000 Hz, N = 2048. A tone of amplitude a has the band power a^2 / 2: a quiet right
    // channel 5% either side of the 1e-6 floor is measured or not.
    const uint32_t rate = 8000;
    const uint64_t n = 2048;
    for (const double power : {0.95e-6, 1.05e-6}) {
        const double a = std::sqrt(2.0 * power);
        const auto s = run(rate, n, [&](uint64_t i) {
            return Pair{bin_tone(300, n, i), bin_tone(300, n, i, a)};
        });
        EXPECT_EQ(s.has_value(), power > 1e-6) << power;
    }
    // The bin at the Nyquist frequency (4000 Hz) counts in the 2000 Hz band. A Nyquist tone of
    // amplitude b puts b^2 / 3 in bin 1023 and 4 b^2 / 3 in bin 1024: with b^2 = 1.2e-6 only
    // both bins together lift the left channel over the floor.
    const auto b = static_cast<float>(std::sqrt(1.2e-6));
    const auto s = run(rate, n, [&](uint64_t i) {
        return Pair{i % 2 == 0 ? b : -b, bin_tone(1000, n, i)};
    });
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bands[2].stats.measured, 1u);
    EXPECT_EQ(s->overall.measured, 1u);
}

TEST(PhaseAnalyzer, LowestFrameKeepsTheStartTimeOfTheEarliest) {
    // 8000 Hz: frame f covers samples 1024 f to 1024 f + 2047, twelve frames in all.
    const uint32_t rate = 8000;
    const uint64_t frames = 2048 + 11 * 1024;
    struct Row {
        const char* name;
        uint64_t silent_until;  // both channels zero before this sample
        std::vector<std::pair<uint64_t, uint64_t>> inverted;  // sample ranges right = -left
        double min_time_s;
        uint64_t measured_frames;
        double share;
    };
    const std::vector<Row> rows = {
        // Frames 3 and 7 wholly inverted (frames 2, 4, 6 and 8 half): the tie goes to frame 3.
        {"two inverted frames", 0, {{3072, 5120}, {7168, 9216}}, 3072.0 / 8000.0, 12, 2.0 / 12.0},
        // Sound from sample 3072 on, inverted throughout: frame 2 is the first measured, and the
        // later frames only tie with it.
        {"inverted after silence", 3072, {{0, frames}}, 2048.0 / 8000.0, 10, 1.0},
    };
    for (const Row& r : rows) {
        Noise noise(10);
        const auto s = run(rate, frames, [&](uint64_t i) {
            const float v = noise();
            if (i < r.silent_until) return Pair{0.0f, 0.0f};
            for (const auto& [from, to] : r.inverted) {
                if (i >= from && i < to) return Pair{v, -v};
            }
            return Pair{v, v};
        });
        ASSERT_TRUE(s) << r.name;
        EXPECT_EQ(s->fft_frames, 12u) << r.name;
        for (const BandPhaseStats* b : {&s->overall, &s->bands[1].stats, &s->bands[2].stats}) {
            EXPECT_EQ(b->min_correlation, -1.0f) << r.name;
            EXPECT_EQ(b->min_time_s, r.min_time_s) << r.name;
            EXPECT_EQ(b->frames, r.measured_frames) << r.name;
            EXPECT_EQ(b->share_le_minus_half, r.share) << r.name;
        }
    }
}

TEST(BandCorrelation, FramesAtTheLimitsOfPowerCorrelationAndShare) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double floor = 1e-6;
    const double above = std::nextafter(floor, 1.0);
    const float half_below = std::nextafter(-0.5f, 0.0f);
    struct Frame {
        double pl, pr, x;
    };
    struct Row {
        const char* name;
        // measured, min_time_s, share_le_minus_half, frames, correlation, min_correlation
        BandPhaseStats expected;
        std::vector<Frame> frames;  // frame i starts at i seconds
    };
    const BandPhaseStats none{};
    const std::vector<Row> rows = {
        {"left power at the floor", none, {{floor, 1.0, 0.0}}},
        {"right power at the floor", none, {{1.0, floor, 0.0}}},
        {"one step above the floor", {1, 0.0, 0.0, 1, 1.0f, 1.0f}, {{above, above, above}}},
        {"infinite left power", none, {{inf, 1.0, 0.5}}},
        {"infinite right power", none, {{1.0, inf, 0.5}}},
        {"infinite cross power", none, {{1.0, 1.0, inf}}},
        {"NaN cross power", none, {{1.0, 1.0, nan}}},
        {"clamped at 1", {1, 0.0, 0.0, 1, 1.0f, 1.0f}, {{1.0, 1.0, 1.0000002}}},
        {"clamped at -1", {1, 0.0, 1.0, 1, -1.0f, -1.0f}, {{1.0, 1.0, -1.0000002}}},
        {"-0.5 counts", {1, 0.0, 1.0, 1, -0.5f, -0.5f}, {{1.0, 1.0, -0.5}}},
        // The share compares the f32 value: just above -0.5 in f64 still rounds to -0.5f.
        {"rounds to -0.5f",
         {1, 0.0, 1.0, 1, -0.5f, -0.5f},
         {{1.0, 1.0, std::nextafter(-0.5, 0.0)}}},
        {"one f32 step above -0.5",
         {1, 0.0, 0.0, 1, half_below, half_below},
         {{1.0, 1.0, half_below}}},
        {"the earliest of equal minima",
         {1, 1.0, 0.0, 4, 0.125f, -0.25f},
         {{1.0, 1.0, 0.5}, {1.0, 1.0, -0.25}, {1.0, 1.0, 0.5}, {1.0, 1.0, -0.25}}},
        {"a skipped frame first",
         {1, 2.0, 0.5, 2, -0.25f, -1.0f},
         {{0.0, 1.0, 0.0}, {4.0, 1.0, 1.0}, {4.0, 1.0, -2.0}}},
        // Sums that overflow leave the running figure at the last frame's, also when only the
        // cross sum does.
        {"overflowing cross sum",
         {1, 2.0, 1.0 / 3.0, 3, -0.5f, -0.5f},
         {{1.0, 1.0, 1e308}, {1.0, 1.0, 1e308}, {1.0, 1.0, -0.5}}},
        {"overflowing sums",
         {1, 1.0, 0.5, 2, -1.0f, -1.0f},
         {{1e308, 1e308, 1e308}, {1e308, 1e308, -1e308}}},
    };
    for (const Row& r : rows) {
        BandCorrelation band;
        for (size_t i = 0; i < r.frames.size(); ++i) {
            band.add_frame(r.frames[i].pl, r.frames[i].pr, r.frames[i].x, static_cast<double>(i));
        }
        EXPECT_EQ(band.stats(), r.expected) << r.name;
    }
}

TEST(PhaseAnalyzer, LeastMagnitudeTakesThePositiveValueOnATie) {
    struct Row {
        float kept, v, expected;
    };
    const float below = std::nextafter(0.25f, 0.0f);
    for (const Row& r :
         {Row{0.25f, -0.25f, 0.25f}, Row{-0.25f, 0.25f, 0.25f}, Row{-0.25f, -0.25f, -0.25f},
          Row{-0.25f, below, below}, Row{below, -0.25f, below}, Row{-below, 0.25f, -below},
          Row{-0.0f, 0.0f, 0.0f}}) {
        const float got = least_magnitude(r.kept, r.v);
        EXPECT_EQ(got, r.expected) << r.kept << " " << r.v;
        EXPECT_EQ(std::signbit(got), std::signbit(r.expected)) << r.kept << " " << r.v;
    }
}

}  // namespace
}  // namespace quorvik
