#include "analysis/true_peak.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "analysis/analyzer.h"

namespace quorvik {
namespace {

TEST(TruePeakMeter, CoefficientsReproduceThePublishedPhases) {
    // Rows k = 0..11, columns phase 0..3: g[4k + p].
    const float expected[12][4] = {
        {2.8770394e-19f, -8.462079e-05f, -0.00036092137f, -0.00036337902f},
        {0.0007056867f, 0.0029338012f, 0.0046865623f, 0.0029440138f},
        {-0.004295475f, -0.014678888f, -0.020272631f, -0.011363294f},
        {0.015119077f, 0.047897022f, 0.062173747f, 0.03317538f},
        {-0.042571243f, -0.13200353f, -0.17082947f, -0.09321175f},
        {0.1271849f, 0.44935167f, 0.7712779f, 0.9725855f},
        {0.9725855f, 0.7712779f, 0.44935167f, 0.1271849f},
        {-0.09321175f, -0.17082947f, -0.13200353f, -0.042571243f},
        {0.03317538f, 0.062173747f, 0.047897022f, 0.015119077f},
        {-0.011363294f, -0.020272631f, -0.014678888f, -0.004295475f},
        {0.0029440138f, 0.0046865623f, 0.0029338012f, 0.0007056867f},
        {-0.00036337902f, -0.00036092137f, -8.462079e-05f, 2.8770394e-19f},
    };
    const auto& g = TruePeakMeter::coefficients();
    for (size_t k = 0; k < 12; ++k) {
        for (size_t p = 0; p < 4; ++p) EXPECT_EQ(g[4 * k + p], expected[k][p]) << k << ' ' << p;
    }
}

float true_peak_of(const std::vector<float>& mono) {
    TruePeakMeter meter(1);
    for (const float x : mono) meter.process({&x, 1});
    meter.flush();
    return meter.peak();
}

TEST(TruePeakMeter, KnownSignals) {
    EXPECT_EQ(true_peak_of(std::vector<float>(100, 0.0f)), 0.0f);

    std::vector<float> impulse(50, 0.0f);
    impulse[25] = 1.0f;
    EXPECT_EQ(true_peak_of(impulse), 1.0f);  // the largest interpolated value is 0.9725855

    // Full-scale sine at an eighth of the rate whose samples miss the crests by 22.5°.
    std::vector<float> sine(4000);
    for (size_t n = 0; n < sine.size(); ++n) {
        sine[n] = static_cast<float>(std::sin(
            2.0 * std::numbers::pi * static_cast<double>(n) / 8.0 + std::numbers::pi / 8.0));
    }
    EXPECT_NEAR(*std::max_element(sine.begin(), sine.end()), 0.9239f, 1e-4f);
    EXPECT_NEAR(true_peak_of(sine), 1.0f, 0.01f);

    std::vector<float> square(4000);
    for (size_t n = 0; n < square.size(); ++n) square[n] = (n / 2) % 2 == 0 ? 1.0f : -1.0f;
    EXPECT_GT(true_peak_of(square), 1.1f);
}

TEST(TruePeakMeter, FlushMeasuresTheNeighboursOfTheLastSample) {
    // The ramp's last sample is its largest; the overshoot after it is only seen in the flush.
    std::vector<float> tail = {0.0f, 0.0f, 0.0f, -1.0f, 1.0f};
    TruePeakMeter meter(1);
    for (const float x : tail) meter.process({&x, 1});
    const float before_flush = meter.peak();
    meter.flush();
    EXPECT_GT(meter.peak(), before_flush);
    EXPECT_GT(meter.peak(), 1.0f);
}

TEST(TruePeakMeter, NanIsPassedOverAndExtraValuesIgnored) {
    TruePeakMeter meter(1);
    const std::vector<float> frames = {0.5f, std::numeric_limits<float>::quiet_NaN(), 0.25f};
    for (const float x : frames) {
        const std::vector<float> wide = {x, 2.0f};  // the second value has no history
        meter.process(wide);
    }
    meter.flush();
    // The NaN poisons the interpolation for 12 frames; only the samples themselves count.
    EXPECT_EQ(meter.peak(), 0.5f);
}

// The interpolation in the plain form, one frame at a time: history shifted by one, the
// four phases summed over k in order.
struct ReferenceTruePeak {
    std::vector<std::array<float, TruePeakMeter::history_length>> histories;
    float peak = 0.0f;

    explicit ReferenceTruePeak(size_t channels) : histories(channels) {}

    void process(std::span<const float> frame) {
        const auto& g = TruePeakMeter::coefficients();
        for (size_t c = 0; c < std::min(frame.size(), histories.size()); ++c) {
            const float x = frame[c];
            if (std::fabs(x) > peak) peak = std::fabs(x);
            auto& h = histories[c];
            for (size_t k = h.size() - 1; k > 0; --k) h[k] = h[k - 1];
            h[0] = x;
            for (size_t ph = 0; ph < TruePeakMeter::phases; ++ph) {
                float y = 0.0f;
                for (size_t k = 0; k < h.size(); ++k) y = y + g[4 * k + ph] * h[k];
                if (std::fabs(y) > peak) peak = std::fabs(y);
            }
        }
    }
};

// Collected samples are interpolated four at a time; the peak must be the plain one's, bit
// for bit, whatever the stream's length, width, special values, and whenever it is read. A
// collection of fewer samples than the history holds reaches back into the older samples,
// down to a single sample: read after the first frame, and the last block of a stream whose
// flush takes it one frame past a whole block.
TEST(TruePeakMeter, CollectedSamplesMatchThePlainInterpolation) {
    struct Stream {
        const char* name;
        size_t frames;
        size_t readout;  // the peak is also compared after this frame
    };
    for (const Stream stream :
         {Stream{"short", 7, 3}, Stream{"blocks", 3 * TruePeakMeter::block_frames + 5, 300},
          Stream{"long", 10000, 4097},
          Stream{"one-sample last block",
                 TruePeakMeter::block_frames - TruePeakMeter::flush_frames + 1, 0}}) {
        for (const size_t width : {1u, 2u, 3u}) {
            std::mt19937 rng(static_cast<uint32_t>(stream.frames + width));
            std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
            TruePeakMeter meter(2);
            ReferenceTruePeak reference(2);
            for (size_t i = 0; i < stream.frames; ++i) {
                std::vector<float> frame(width);
                // Louder stretches later on, so that the peak keeps rising.
                for (float& v : frame) v = dist(rng) * static_cast<float>(1 + i / 1000);
                if (i % 613 == 17) frame[0] = std::numeric_limits<float>::quiet_NaN();
                // Now and then a frame that misses the second channel.
                if (i % 211 == 5) frame.resize(1);
                meter.process(frame);
                reference.process(frame);
                if (i == stream.readout) {
                    ASSERT_EQ(meter.peak(), reference.peak) << stream.name << ' ' << width;
                }
            }
            meter.flush();
            for (size_t i = 0; i < TruePeakMeter::flush_frames; ++i) {
                reference.process(std::vector<float>(2, 0.0f));
            }
            EXPECT_EQ(meter.peak(), reference.peak) << stream.name << ' ' << width;
        }
    }
}

// A peak read after every frame interpolates collections of one sample each, all of whose
// history entries but the newest are older samples; with a rising level nearly every frame
// sets a new peak, so each of those interpolations shows.
TEST(TruePeakMeter, PeakReadAfterEveryFrameMatchesThePlainInterpolation) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    TruePeakMeter meter(2);
    ReferenceTruePeak reference(2);
    for (size_t i = 0; i < 600; ++i) {
        const float level = 1.0f + static_cast<float>(i) / 64.0f;
        const std::vector<float> frame = {dist(rng) * level, dist(rng) * level};
        meter.process(frame);
        reference.process(frame);
        ASSERT_EQ(meter.peak(), reference.peak) << i;
    }
    meter.flush();
    for (size_t i = 0; i < TruePeakMeter::flush_frames; ++i) {
        reference.process(std::vector<float>(2, 0.0f));
    }
    EXPECT_EQ(meter.peak(), reference.peak);
}

TEST(TruePeakMeter, AnalyzerReportsItInDecibels) {
    Analyzer a(2, 48000, mask::clipping);
    for (size_t n = 0; n < 400; ++n) {
        const float v = (n / 2) % 2 == 0 ? 1.0f : -1.0f;
        const std::vector<float> frame = {v, 0.0f};
        a.push_frame(frame, std::nullopt);
    }
    const Measurements m = std::move(a).finish(48000, std::nullopt);
    EXPECT_GT(m.true_peak, 1.0f);
    EXPECT_GT(m.true_peak_dbtp, 0.0f);
    EXPECT_FLOAT_EQ(m.true_peak_dbtp, 20.0f * std::log10(m.true_peak));
    EXPECT_EQ(m.sample_peak, 1.0f);
}

}  // namespace
}  // namespace quorvik
