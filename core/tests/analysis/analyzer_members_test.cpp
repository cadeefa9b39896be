// The loudness, phase, high-frequency stereo and click/dropout members inside the Analyzer:
// every frame reaches them, and their results land in the Measurements.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "analysis/analyzer.h"

namespace quorvik {
namespace {

constexpr double pi = 3.141592653589793;

// Stereo tones and noise with a click in the left channel and a gap in the right one.
std::vector<float> programme(uint32_t rate, double seconds) {
    // Truncates toward zero; 4.0 s at 44100 Hz gives 176400 frames, stored interleaved with left
    // at even and right at odd indices.
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<float> out(2 * frames);
    // A fixed seed makes the noise, and so every expected event time, repeat from run to run.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    for (size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        // The right channel takes the 441 Hz part at 0.8 of the left level with the same sign, but
        // the 9000 Hz part with its sign flipped.
        const double low = 0.3 * std::sin(2 * pi * 441.0 * t);
        const double high = 0.05 * std::sin(2 * pi * 9000.0 * t);
        out[2 * n] = static_cast<float>(low + high) + noise(random);
        out[2 * n + 1] = static_cast<float>(0.8 * low - high) + noise(random);
    }
    // Adds 0.5 to the left sample of frame rate + 17. At 44100 Hz that is frame 44117, just past
    // one second.
    out[2 * (rate + 17)] += 0.5f;
    // Zeroes the right channel from frame 2·rate + 25 for rate / 20 frames. At 44100 Hz that is
    // frames 88225 to 90429, 2205 frames, or 0.05 s.
    for (size_t n = 2 * rate + 25; n < 2 * rate + 25 + rate / 20; ++n) out[2 * n + 1] = 0.0f;
    return out;
}

// The default SIZE_MAX indices never equal a frame index. With `width_zero_at` set, an extra empty
// frame is pushed before that frame, which is still pushed in full. With `nan_at` set, that
// frame's right sample is replaced by NaN.
Measurements analyse(uint32_t rate, AnalysisMask mask, const std::vector<float>& s,
                     size_t width_zero_at = SIZE_MAX, size_t nan_at = SIZE_MAX) {
    Analyzer analyzer(2, rate, mask);
    for (size_t n = 0; 2 * n < s.size(); ++n) {
        if (n == width_zero_at) analyzer.push_frame({}, std::nullopt);
        float frame[2] = {s[2 * n], s[2 * n + 1]};
        if (n == nan_at) frame[1] = std::nanf("");
        analyzer.push_frame(frame, std::nullopt);
    }
    return std::move(analyzer).finish(rate, std::nullopt);
}

// The same samples go to the Analyzer and to four standalone members, so equal results show that
// the Analyzer passes each frame unchanged and adds nothing to these figures.
TEST(AnalyzerMembers, ResultsMatchTheStandaloneMembers) {
    const uint32_t rate = 44100;
    const std::vector<float> s = programme(rate, 4.0);
    const Measurements m = analyse(rate, mask::all, s);

    LoudnessMeter loudness(2, rate);
    PhaseAnalyzer phase(rate);
    HfStereoAnalyzer hf(rate);
    Discontinuities discontinuities(2, rate, true, true);
    for (size_t i = 0; i < s.size(); i += 2) {
        const std::span<const float> frame(&s[i], 2);
        loudness.push_frame(frame);
        phase.push_frame(frame);
        hf.push_frame(frame);
        discontinuities.push_frame(frame);
    }
    // LoudnessMeter writes its results into a Measurements rather than returning them, so only the
    // three loudness fields of `expected` are compared.
    Measurements expected;
    std::move(loudness).finish(expected);

    // Asserting presence first keeps two empty optionals from passing as equal.
    ASSERT_TRUE(m.integrated_lufs && m.loudness_range_lu && m.loudness_peaks);
    EXPECT_EQ(m.integrated_lufs, expected.integrated_lufs);
    EXPECT_EQ(m.loudness_range_lu, expected.loudness_range_lu);
    EXPECT_EQ(m.loudness_peaks, expected.loudness_peaks);
    ASSERT_TRUE(m.phase);
    EXPECT_EQ(m.phase, phase.finish());
    ASSERT_TRUE(m.hf_stereo);
    EXPECT_EQ(m.hf_stereo, hf.finish());
    ASSERT_TRUE(m.discontinuities);
    EXPECT_EQ(m.discontinuities, std::move(discontinuities).finish());
    // One click at (44100 + 17) / 44100 s, one sample period long, marked 1 for the left channel.
    EXPECT_EQ(m.discontinuities->clicks.events,
              (std::vector<DiscontinuityEvent>{{(rate + 17.0) / rate, 1.0 / rate, 1}}));
    // One gap at 88225 / 44100 s, about 2.0006 s, lasting 0.05 s, marked 2 for the right channel.
    EXPECT_EQ(m.discontinuities->dropouts.events,
              (std::vector<DiscontinuityEvent>{{(2.0 * rate + 25) / rate, 0.05, 2}}));
}

TEST(AnalyzerMembers, NanSampleDisqualifiesAllFour) {
    const uint32_t rate = 44100;
    // The NaN replaces the right sample of frame 30000, about 0.68 s in, and is enough to remove
    // all six results.
    const Measurements m = analyse(rate, mask::all, programme(rate, 4.0), SIZE_MAX, 30000);
    EXPECT_FALSE(m.integrated_lufs);
    EXPECT_FALSE(m.loudness_range_lu);
    EXPECT_FALSE(m.loudness_peaks);
    EXPECT_FALSE(m.phase);
    EXPECT_FALSE(m.hf_stereo);
    EXPECT_FALSE(m.discontinuities);
}

TEST(AnalyzerMembers, WidthZeroFrameReachesOnlyLoudnessAndPhase) {
    const uint32_t rate = 44100;
    // The empty frame pushed before frame 30000 removes the loudness and phase results, while
    // hf-stereo and discontinuities are still produced.
    const Measurements m = analyse(rate, mask::all, programme(rate, 4.0), 30000);
    EXPECT_FALSE(m.integrated_lufs);
    EXPECT_FALSE(m.loudness_peaks);
    EXPECT_FALSE(m.phase);
    EXPECT_TRUE(m.hf_stereo);
    EXPECT_TRUE(m.discontinuities);
}

TEST(AnalyzerMembers, BuildConditionsAndMaskBits) {
    // At 20 kHz the phase analyzer is built, the high-frequency stereo analyzer is not.
    const Measurements low_rate = analyse(20000, mask::all, programme(20000, 4.0));
    EXPECT_TRUE(low_rate.phase);
    EXPECT_FALSE(low_rate.hf_stereo);
    EXPECT_TRUE(low_rate.integrated_lufs);

    // At 3 s the stream still holds both the click and the gap. Under the clicks mask, the dropout
    // log stays empty while the one click is counted.
    const std::vector<float> s = programme(44100, 3.0);
    const Measurements clicks_only = analyse(44100, mask::clicks, s);
    ASSERT_TRUE(clicks_only.discontinuities);
    EXPECT_EQ(clicks_only.discontinuities->clicks.total, 1u);
    EXPECT_EQ(clicks_only.discontinuities->dropouts, EventLog{});
    EXPECT_FALSE(clicks_only.integrated_lufs);
    EXPECT_FALSE(clicks_only.phase);
    EXPECT_FALSE(clicks_only.hf_stereo);

    // The DSD mask keeps loudness, phase and hf-stereo but builds no discontinuities member,
    // although the click and gap are present.
    const Measurements dsd = analyse(44100, mask::dsd, s);
    EXPECT_FALSE(dsd.discontinuities);
    EXPECT_TRUE(dsd.integrated_lufs);
    EXPECT_TRUE(dsd.phase);
    EXPECT_TRUE(dsd.hf_stereo);
}

}  // namespace
}  // namespace quorvik
