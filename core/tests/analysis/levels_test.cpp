/*
 * Checks the level meters one at a time and through the Analyzer that combines them: clip
 * counting, crest factor from blocks of mean squares, stereo sums and per-channel DC offsets. Each
 * test builds a fresh meter and feeds it frames as spans of interleaved floats. It then compares
 * the reported counts and values with figures worked out by hand from the inputs. Non-finite,
 * wrongly sized and empty frames are fed on purpose to show which results they suppress.
 */
#include "analysis/levels.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/dc_offset.h"
#include "analysis/dynamics.h"
#include "analysis/stereo_sums.h"

namespace quorvik {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// One row per single-channel stream. The clipped field counts samples at or above 0.9997 in
// magnitude. The events field counts runs of three or more such samples in a row. Peak is the
// largest magnitude seen, skipping NaN and not capped at 1.0, so 1.5 stays 1.5.
struct ClipCase {
    const char* name;
    std::vector<float> samples;  // one channel
    uint64_t clipped;
    uint64_t events;
    float peak;
};

TEST(ClipMeter, CountsClippedSamplesAndRunsOfThree) {
    const float c = 1.0f;
    const std::vector<ClipCase> cases = {
        {"exactly 1.0", {1.0f}, 1, 0, 1.0f},
        {"the threshold itself", {0.9997f}, 1, 0, 0.9997f},
        {"just below", {0.9996f}, 0, 0, 0.9996f},
        {"negative", {-1.0f, -1.0f, -1.0f}, 3, 1, 1.0f},
        {"two, gap, two", {c, c, 0.0f, c, c}, 4, 0, 1.0f},
        {"three in a row", {c, c, c}, 3, 1, 1.0f},
        {"NaN ends the run", {c, c, nan, c}, 3, 0, 1.0f},
        {"two runs of three", {c, c, c, 0.5f, c, c, c}, 6, 2, 1.0f},
        {"over full scale", {1.5f}, 1, 0, 1.5f},
        {"NaN leaves the peak", {0.25f, nan}, 0, 0, 0.25f},
    };
    for (const ClipCase& k : cases) {
        ClipMeter m;
        // Each sample is pushed as its own one-sample frame, so the meter sees one channel and
        // runs carry across frames.
        for (const float x : k.samples) m.process({&x, 1});
        EXPECT_EQ(m.clipped_samples(), k.clipped) << k.name;
        EXPECT_EQ(m.clip_events(), k.events) << k.name;
        EXPECT_EQ(m.peak(), k.peak) << k.name;
    }
    // A run of 1000 clipped samples counts as one event, not one per three samples.
    ClipMeter long_run;
    for (int i = 0; i < 1000; ++i) long_run.process(std::vector<float>{c});
    EXPECT_EQ(long_run.clipped_samples(), 1000u);
    EXPECT_EQ(long_run.clip_events(), 1u);
}

TEST(ClipMeter, ThresholdToTheLastBit) {
    // The largest float below 0.9997 must not count in either sign, while the threshold itself
    // must. A run whose samples alternate in sign still makes one event.
    const float below = std::nextafter(0.9997f, 0.0f);
    ClipMeter m;
    for (const float x : {below, -below, below}) m.process({&x, 1});
    EXPECT_EQ(m.clipped_samples(), 0u);
    for (const float x : {0.9997f, -0.9997f, 0.9997f}) m.process({&x, 1});
    EXPECT_EQ(m.clipped_samples(), 3u);
    EXPECT_EQ(m.clip_events(), 1u);
}

// Each position in the frame keeps its own run, and a frame of a new width restarts them all. The
// 6-wide frames leave six runs of 2. The first two 2-wide frames start over, so 6+6+2+2 = 16
// clipped samples give no event. The fifth frame brings both runs to three, so there are 2 events.
TEST(ClipMeter, ChangeOfWidthStartsEveryRunAgain) {
    ClipMeter m;
    m.process(std::vector<float>(6, 1.0f));
    m.process(std::vector<float>(6, 1.0f));
    m.process(std::vector<float>(2, 1.0f));
    m.process(std::vector<float>(2, 1.0f));
    EXPECT_EQ(m.clipped_samples(), 16u);
    EXPECT_EQ(m.clip_events(), 0u);
    m.process(std::vector<float>(2, 1.0f));
    EXPECT_EQ(m.clip_events(), 2u);
}

TEST(Levels, SampleOverFullScaleIsCappedButFeedsTheCrestFactor) {
    // Block_frames is 2^17, as the 0x1p-17 divisor below shows. Sample_peak is capped at 1.0 (0
    // dBFS), while the crest factor uses the raw 1.5 and its square. One clipped sample with no
    // run of three leaves clipping_detected false.
    Analyzer a(1, 44100, mask::clipping | mask::dynamics);
    for (uint64_t i = 0; i < DynamicsMeter::block_frames; ++i) {
        const float x = i == 0 ? 1.5f : 0.5f;
        a.push_frame({&x, 1}, std::nullopt);
    }
    const Measurements m = std::move(a).finish(44100, std::nullopt);
    EXPECT_EQ(m.sample_peak, 1.0f);
    EXPECT_EQ(m.sample_peak_dbfs, 0.0f);
    EXPECT_FALSE(m.clipping_detected);
    EXPECT_EQ(m.clipped_samples, 1u);
    ASSERT_TRUE(m.crest_db);
    // The block's mean square is (2.25 + 0.25·131071)/131072 ≈ 0.250015, so the crest is about
    // 20·log10(1.5/0.500015) ≈ 9.54 dB.
    const double mean =
        (1.5 * 1.5 + 0.25 * static_cast<double>(DynamicsMeter::block_frames - 1)) * 0x1p-17;
    EXPECT_FLOAT_EQ(*m.crest_db, static_cast<float>(20.0 * std::log10(1.5 / std::sqrt(mean))));
}

TEST(DynamicsMeter, BlocksAndTheLastPartialBlock) {
    struct Case {
        uint64_t frames;
        size_t blocks;
    };
    // Full blocks hold 131072 frames, and a trailing partial block is kept only from 32768 frames
    // up. So 32767 frames give no block, and 131072+32768 give two.
    for (const Case c : {Case{32767, 0}, Case{32768, 1}, Case{131072, 1}, Case{131072 + 32767, 1},
                         Case{131072 + 32768, 2}}) {
        DynamicsMeter d;
        for (uint64_t i = 0; i < c.frames; ++i) {
            // Each frame's squares sum to 0.5 over two channels, a mean square of 0.25.
            // close_block runs after every frame but closes a block only once it is full.
            d.add_frame(0.5, 2);
            d.close_block();
        }
        d.finish_partial_block();
        EXPECT_EQ(d.blocks().size(), c.blocks) << c.frames;
        for (const double b : d.blocks()) EXPECT_DOUBLE_EQ(b, 0.25) << c.frames;
        EXPECT_EQ(d.crest_db(1.0).has_value(), c.blocks > 0) << c.frames;
    }
}

// Adds one full block per entry, each frame carrying that mean square on one channel, so each
// block's mean square equals its entry.
DynamicsMeter with_blocks(const std::vector<double>& means) {
    DynamicsMeter d;
    for (const double mean : means) {
        for (uint64_t i = 0; i < DynamicsMeter::block_frames; ++i) {
            d.add_frame(mean, 1);
            d.close_block();
        }
    }
    return d;
}

TEST(DynamicsMeter, CrestFactorOfTheLoudestFifth) {
    // Five blocks: K = 1, the loudest alone (mean square 0.25, rms 0.5).
    const DynamicsMeter five = with_blocks({0.01, 0.25, 0.04, 0.16, 0.09});
    ASSERT_EQ(five.blocks().size(), 5u);
    EXPECT_FLOAT_EQ(*five.crest_db(1.0f), static_cast<float>(20.0 * std::log10(1.0 / 0.5)));
    // Six blocks: K = 2.
    const DynamicsMeter six = with_blocks({0.01, 0.25, 0.04, 0.16, 0.09, 0.0001});
    // The two loudest blocks, 0.25 and 0.16, are averaged before the root: 20·log10(1/√0.205) ≈
    // 6.88 dB.
    EXPECT_FLOAT_EQ(*six.crest_db(1.0f),
                    static_cast<float>(20.0 * std::log10(1.0 / std::sqrt((0.25 + 0.16) / 2))));
    // A peak of 0, an all-silent block, or a NaN block mean each give no crest factor.
    EXPECT_FALSE(six.crest_db(0.0f));
    EXPECT_FALSE(with_blocks({0.0}).crest_db(1.0f));  // rms not above 1e-9
    EXPECT_FALSE(with_blocks({0.25, std::nan("")}).crest_db(1.0f));
}

// Runs a whole stream through an Analyzer at 44100 Hz, one generated frame per index, and returns
// what finish reports.
Measurements stereo_stream(AnalysisMask mask, uint64_t channels, size_t frames,
                           std::vector<float> (*make)(size_t)) {
    Analyzer a(channels, 44100, mask);
    for (size_t i = 0; i < frames; ++i) a.push_frame(make(i), std::nullopt);
    return std::move(a).finish(44100, std::nullopt);
}

// A 0.5-amplitude sine advancing 0.05 rad per frame.
float tone(size_t i) { return 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(i))); }

// A stereo pair of correlation -n/m (the f64 nearest it) over 5000 frames: the left channel is
// a pulse once in 8 frames, the right over the same 8 frames integers whose squares sum to m²,
// the first of them -n. 625 repeats keep every sum and root exact.
std::vector<float> correlated_pair(size_t i, const std::array<float, 8>& right) {
    return {i % 8 == 0 ? 0.5f : 0.0f, right[i % 8] / 32.0f};
}

TEST(StereoSums, ResultsOfTypicalPairs) {
    struct Case {
        const char* name;
        uint64_t channels;
        std::vector<float> (*make)(size_t);
        bool mono;
        std::optional<float> correlation;
        bool inverted;
        StereoBalance::State balance_state;
    };
    using B = StereoBalance::State;
    // Identical channels are mono with correlation 1 however quiet. One silent channel leaves the
    // correlation empty and names the silent side in the balance state. A single channel gives no
    // stereo result. With six channels the first two still give mono and correlation, but balance
    // stays NotMeasured.
    const std::vector<Case> cases = {
        {"equal channels", 2,
         [](size_t i) {
             return std::vector<float>{tone(i), tone(i)};
         },
         true, 1.0f, false, B::Measured},
        {"quiet equal channels", 2,
         [](size_t i) {
             return std::vector<float>{1e-6f * tone(i), 1e-6f * tone(i)};
         },
         true, 1.0f, false, B::Measured},
        {"negated right", 2,
         [](size_t i) {
             return std::vector<float>{tone(i), -tone(i)};
         },
         false, -1.0f, true, B::Measured},
        // Inverted from -0.95 down.
        {"correlation -0.95", 2,
         [](size_t i) {
             // The squares sum to 361+25+9+4+1 = 400 = 20², so the correlation is -19/20. The next
             // row has 529+81+9+4+1+1 = 625 = 25², giving -23/25.
             return correlated_pair(i, {-19, 5, 3, 2, 1});
         },
         false, -0.95f, true, B::Measured},
        {"correlation -0.92", 2,
         [](size_t i) {
             return correlated_pair(i, {-23, 9, 3, 2, 1, 1});
         },
         false, -0.92f, false, B::Measured},
        {"left silent", 2,
         [](size_t i) {
             return std::vector<float>{0.0f, tone(i)};
         },
         false, std::nullopt, false, B::LeftSilent},
        {"right silent", 2,
         [](size_t i) {
             return std::vector<float>{tone(i), 0.0f};
         },
         false, std::nullopt, false, B::RightSilent},
        {"silence", 2,
         [](size_t) {
             return std::vector<float>{0.0f, 0.0f};
         },
         false, std::nullopt, false, B::NotMeasured},
        {"one channel", 1, [](size_t i) { return std::vector<float>{tone(i)}; }, false,
         std::nullopt, false, B::NotMeasured},
        {"six channels", 6,
         [](size_t i) { return std::vector<float>{tone(i), tone(i), 0.1f, 0.2f, 0.3f, 0.4f}; },
         true, 1.0f, false, B::NotMeasured},
    };
    for (const Case& c : cases) {
        const Measurements m = stereo_stream(mask::all, c.channels, 5000, c.make);
        EXPECT_EQ(m.mono, c.mono) << c.name;
        EXPECT_EQ(m.correlation, c.correlation) << c.name;
        EXPECT_EQ(m.phase_inverted, c.inverted) << c.name;
        EXPECT_EQ(m.balance.state, c.balance_state) << c.name;
    }
}

TEST(StereoSums, BalanceAndNearMono) {
    // With the right channel at half the left, balance_db is 20·log10(0.5) ≈ -6.0206, negative
    // when the right side is quieter.
    const Measurements half = stereo_stream(mask::stereo, 2, 1000, [](size_t i) {
        return std::vector<float>{tone(i), 0.5f * tone(i)};
    });
    EXPECT_EQ(half.balance.state, StereoBalance::State::Measured);
    EXPECT_NEAR(half.balance.balance_db, -6.0206f, 1e-4f);
    EXPECT_FALSE(half.mono);
    EXPECT_FALSE(half.correlation);  // correlation belongs to "phase"

    // A difference 70 dB below the channels is mono, one 50 dB below is not.
    const Measurements near = stereo_stream(mask::stereo, 2, 1000, [](size_t i) {
        // 3.1623e-4 is 10^(-70/20), so L−R is that fraction of L.
        return std::vector<float>{tone(i), tone(i) * (1.0f + 3.1623e-4f)};
    });
    EXPECT_TRUE(near.mono);
    const Measurements apart = stereo_stream(mask::stereo, 2, 1000, [](size_t i) {
        return std::vector<float>{tone(i), tone(i) * (1.0f + 6.3e-3f)};
    });
    EXPECT_FALSE(apart.mono);
}

TEST(StereoSums, DirectResults) {
    // Over two frames, L² sums to 0.5, R² to 0.125, (L−R)² to 0.125 and L·R to 0.25. The
    // correlation is then 0.25/√(0.5·0.125) = 1 although no frame has equal channels. mono is
    // still false for these sums, and false on an empty accumulator.
    StereoSums s(true, true);
    s.add(0.5f, 0.25f);
    s.add(-0.5f, -0.25f);
    EXPECT_EQ(s.sum_left2(), 0.5);
    EXPECT_EQ(s.sum_right2(), 0.125);
    EXPECT_EQ(s.sum_diff2(), 0.125);
    EXPECT_EQ(s.sum_cross(), 0.25);
    EXPECT_EQ(s.identical_frames(), 0u);
    EXPECT_DOUBLE_EQ(*s.correlation(), 1.0);
    EXPECT_FALSE(s.mono(2));
    EXPECT_FALSE(StereoSums(true, true).mono(0));
}

TEST(DcOffsetMeter, MeansPerChannel) {
    DcOffsetMeter m(2);
    // Channel 0 alternates ±0.25 over an even 1000 frames, so its mean is exactly 0. Channel 1 is
    // a constant 0.5, which is also the largest magnitude.
    for (int i = 0; i < 1000; ++i) m.push_frame(std::vector<float>{i % 2 ? 0.25f : -0.25f, 0.5f});
    const auto r = m.result();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->offsets, (std::vector<double>{0.0, 0.5}));
    EXPECT_EQ(r->max_magnitude, 0.5);

    // Silence still gives a result, all zeros; only a meter that never got a frame gives none.
    DcOffsetMeter silent(3);
    for (int i = 0; i < 10; ++i) silent.push_frame(std::vector<float>(3, 0.0f));
    EXPECT_EQ(silent.result()->offsets, (std::vector<double>(3, 0.0)));
    EXPECT_EQ(silent.result()->max_magnitude, 0.0);

    EXPECT_FALSE(DcOffsetMeter(1).result());  // no frame
}

TEST(DcOffsetMeter, CompensatedSumKeepsSmallValuesNextToLargeOnes) {
    DcOffsetMeter m(1);
    // 1 + 1e-8 repeated cancels against -1 exactly only with compensation.
    const std::vector<float> values = {1.0f, 1e-8f, 1e-8f, 1e-8f, 1e-8f, -1.0f};
    for (const float x : values) m.push_frame({&x, 1});
    EXPECT_DOUBLE_EQ(m.result()->offsets[0], 4.0 * static_cast<double>(1e-8f) / 6.0);
}

TEST(DcOffsetMeter, RefusedFramesLeaveNoOffsets) {
    // The frames are infinite, NaN, short of the two channels, or empty. Any one of them
    // invalidates the meter for good, and the good frame after it does not bring a result back.
    for (const std::vector<float>& bad :
         {std::vector<float>{inf, 0.0f}, std::vector<float>{0.0f, nan}, std::vector<float>{0.1f},
          std::vector<float>{}}) {
        DcOffsetMeter m(2);
        m.push_frame(std::vector<float>{0.5f, 0.5f});
        m.push_frame(bad);
        m.push_frame(std::vector<float>{0.5f, 0.5f});
        EXPECT_FALSE(m.valid());
        EXPECT_FALSE(m.result());
    }
    // With 33 channels the Analyzer reports no DC offsets, even under mask::all.
    Analyzer many(33, 48000, mask::all);
    many.push_frame(std::vector<float>(33, 0.5f), std::nullopt);
    EXPECT_FALSE(std::move(many).finish(48000, std::nullopt).dc_offsets);
}

TEST(DcOffsetMeter, BlocksGiveTheSumsOfSingleFrames) {
    // Values of very different size, so that any change of order shows in the sums; a bad
    // value, when there is one, sits in the middle of the second block.
    std::vector<float> values;
    for (int i = 0; i < 3000; ++i)
        values.push_back(static_cast<float>((i * 37 % 101) - 50) * (i % 7 ? 1e-6f : 0.3f));
    for (size_t channels : {size_t{1}, size_t{2}, size_t{3}}) {
        // With bad at 0.0f the stream is left untouched.
        for (const float bad : {0.0f, nan, -inf}) {
            SCOPED_TRACE(channels);
            std::vector<float> v = values;
            // The bad value goes on the last channel of the frame starting at 1500: index 1500,
            // 1501 or 1502 for one, two or three channels.
            if (bad != 0.0f) v[1500 / channels * channels + channels - 1] = bad;
            DcOffsetMeter frames(channels), blocks(channels);
            // 3000 values split into whole frames for 1, 2 and 3 channels. So whole is 3000, and
            // the split point whole/2/channels*channels is 1500 each time, on a frame boundary.
            const size_t whole = v.size() / channels * channels;
            for (size_t i = 0; i < whole; i += channels) frames.push_frame({&v[i], channels});
            blocks.push_frames(std::span<const float>(v).first(whole / 2 / channels * channels));
            blocks.push_frames(std::span<const float>(v).subspan(
                whole / 2 / channels * channels, whole - whole / 2 / channels * channels));
            // Offsets are compared exactly, so push_frames must add values in the same order as
            // single-frame pushes.
            EXPECT_EQ(frames.valid(), blocks.valid());
            EXPECT_EQ(frames.frames(), blocks.frames());
            ASSERT_EQ(frames.result().has_value(), blocks.result().has_value());
            if (frames.result()) {
                EXPECT_EQ(frames.result()->offsets, blocks.result()->offsets);
            }
        }
    }
}

}  // namespace
}  // namespace quorvik
