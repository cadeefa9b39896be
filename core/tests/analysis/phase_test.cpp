#include "analysis/phase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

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
    for (const Row& r :
         {Row{8000, 2048, 4000.0}, Row{22050, 8192, 11025.0}, Row{44100, 16384, 20000.0},
          Row{48000, 16384, 20000.0}, Row{96000, 32768, 20000.0}, Row{768000, 262144, 20000.0}}) {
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
        // At 8000 Hz nothing reaches 6000 Hz.
        EXPECT_EQ(s->bands[3].stats.measured, r.rate == 8000 ? 0u : 1u) << r.rate;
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
        const auto v = static_cast<float>(0.5 * std::sin(2.0 * pi * 100.0 * n / rate));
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

}  // namespace
}  // namespace quorvik
