#include "analysis/mdct.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/analyzer.h"

namespace quorvik {
namespace {

const DirectMdct& mdct() { return DirectMdct::shared(); }

TEST(DirectMdct, TablesFollowTheirFormulas) {
    EXPECT_EQ(&DirectMdct::shared(), &mdct());
    for (const size_t n : {0u, 1u, 1023u, 2047u}) {
        EXPECT_NEAR(mdct().window(n), std::sin((double(n) + 0.5) * std::numbers::pi / 2048.0),
                    1e-6);
    }
    for (const size_t k : {0u, 1u, 500u, 1023u}) {
        for (const size_t n : {0u, 7u, 1024u, 2047u}) {
            const double exact =
                std::cos((double(n) + 0.5 + 512.0) * std::numbers::pi / 1024.0 * (double(k) + 0.5));
            // The f32 phase of up to 2600·π is off by up to a few 1e-4 radians.
            EXPECT_NEAR(mdct().table(k, n), exact, 2e-3) << k << ' ' << n;
        }
    }
    // The f32 recipe, bit for bit, at one entry.
    const float phase = (7.0f + 512.5f) * static_cast<float>(std::numbers::pi / 1024.0);
    EXPECT_EQ(mdct().table(500, 7), std::cos(phase * 500.5f));
}

TEST(DirectMdct, TransformAddsEveryBinInOrderOfSamples) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(DirectMdct::length);
    for (float& v : x) v = dist(rng);
    std::vector<float> out(DirectMdct::bins);
    mdct().transform(std::span<const float, DirectMdct::length>(x.data(), x.size()),
                     std::span<float, DirectMdct::bins>(out.data(), out.size()));
    for (const size_t k : {0u, 1u, 2u, 3u, 511u, 940u, 1021u, 1022u, 1023u}) {
        float sum = -0.0f;
        for (size_t n = 0; n < DirectMdct::length; ++n) {
            sum += (x[n] * mdct().window(n)) * mdct().table(k, n);
        }
        EXPECT_EQ(out[k], sum) << k;
    }
}

// A batch of frames gives every bin of every frame the plain in-order sum, bit for bit, for
// batches of every size and for inputs whose sums are signed zeros, infinite or NaN.
TEST(DirectMdct, BatchAddsEveryBinInOrderOfSamples) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const size_t frames = DirectMdct::max_batch;
    std::vector<float> x(frames * DirectMdct::length);
    for (float& v : x) v = dist(rng);
    std::fill_n(x.begin() + DirectMdct::length, DirectMdct::length, -0.0f);  // frame 1 silent
    x[2 * DirectMdct::length + 100] = std::numeric_limits<float>::infinity();
    x[3 * DirectMdct::length + 2047] = std::numeric_limits<float>::quiet_NaN();
    for (size_t n = 0; n < DirectMdct::length; ++n) x[4 * DirectMdct::length + n] *= 1e30f;
    for (const size_t count : {1u, 3u, 8u}) {
        std::vector<float> out(count * DirectMdct::bins, 1.0f);
        mdct().transform_batch(std::span<const float>(x.data(), count * DirectMdct::length), out);
        for (size_t f = 0; f < count; ++f) {
            for (size_t k = 0; k < DirectMdct::bins; ++k) {
                float sum = -0.0f;
                for (size_t n = 0; n < DirectMdct::length; ++n) {
                    sum += (x[f * DirectMdct::length + n] * mdct().window(n)) * mdct().table(k, n);
                }
                ASSERT_EQ(std::bit_cast<uint32_t>(out[f * DirectMdct::bins + k]),
                          std::bit_cast<uint32_t>(sum))
                    << count << ' ' << f << ' ' << k;
            }
        }
    }
}

// The frames wait in batches; what a reader sees never shows it.
TEST(MdctCutoffTest, WaitingFramesAreInvisibleToReaders) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> mono(13 * 4096);
    for (size_t i = 0; i < mono.size(); ++i) {
        // A tone, noise in every third frame so that only some frames show a cutoff.
        mono[i] = 0.4f * static_cast<float>(std::sin(0.05 * static_cast<double>(i))) +
                  ((i / 4096) % 3 == 0 ? dist(rng) : 0.0f);
    }
    MdctCutoffTest t(mdct());
    uint32_t cutoffs = 0;
    double fraction_sum = 0.0;
    double level_sum = 0.0;
    std::vector<float> input(DirectMdct::length);
    std::vector<float> expected(DirectMdct::bins);
    for (size_t i = 0; i < mono.size(); ++i) {
        t.push(mono[i]);
        if ((i + 1) % 4096 != 0) continue;
        std::copy_n(mono.begin() + static_cast<ptrdiff_t>(i + 1 - DirectMdct::length),
                    DirectMdct::length, input.begin());
        mdct().transform(std::span<const float, DirectMdct::length>(input.data(), input.size()),
                         std::span<float, DirectMdct::bins>(expected.data(), expected.size()));
        if (const auto c = MdctCutoffTest::frame_cutoff(expected)) {
            ++cutoffs;
            fraction_sum += static_cast<double>(c->bin) / 1024.0;
            level_sum += c->level_db;
        }
        ASSERT_EQ(t.coefficients(), expected) << i;
        ASSERT_EQ(t.cutoff_frames(), cutoffs) << i;
    }
    ASSERT_GT(cutoffs, 0u);
    ASSERT_LT(cutoffs, 13u);
    const MdctCutoffSummary s = t.summary();
    EXPECT_EQ(s.cutoff_share, static_cast<float>(cutoffs) / 13.0f);
    EXPECT_EQ(s.cutoff_fraction, fraction_sum / cutoffs);
    EXPECT_EQ(s.level_above_cutoff_db, static_cast<float>(level_sum / cutoffs));

    // Without readers in between, the batches give the same summary.
    MdctCutoffTest quiet(mdct());
    for (const float v : mono) quiet.push(v);
    const MdctCutoffSummary q = quiet.summary();
    EXPECT_EQ(q.cutoff_share, s.cutoff_share);
    EXPECT_EQ(q.cutoff_fraction, s.cutoff_fraction);
    EXPECT_EQ(q.level_above_cutoff_db, s.level_above_cutoff_db);
}

// Against the defining sum with the sine window, written out here in double: the transform's
// f32 tables and sums stay within a small fraction of the coefficients' size.
TEST(DirectMdct, TransformMatchesTheDefiningSum) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<float> x(DirectMdct::length);
    for (float& v : x) v = static_cast<float>(dist(rng));
    // A tone on bin 300 adds about 2048 / pi / 2 = 652 to that coefficient.
    for (size_t n = 0; n < x.size(); ++n) {
        x[n] += static_cast<float>(
            std::cos(std::numbers::pi / 1024.0 * (double(n) + 0.5 + 512.0) * 300.5));
    }
    std::vector<float> out(DirectMdct::bins);
    mdct().transform(std::span<const float, DirectMdct::length>(x.data(), x.size()),
                     std::span<float, DirectMdct::bins>(out.data(), out.size()));
    for (size_t k = 0; k < DirectMdct::bins; ++k) {
        double sum = 0.0;
        for (size_t n = 0; n < DirectMdct::length; ++n) {
            const double window = std::sin((double(n) + 0.5) * std::numbers::pi / 2048.0);
            sum +=
                x[n] * window *
                std::cos(std::numbers::pi / 1024.0 * (double(n) + 0.5 + 512.0) * (double(k) + 0.5));
        }
        EXPECT_NEAR(out[k], sum, 0.05) << k;
    }
    EXPECT_NEAR(out[300], 652.0, 50.0);
}

TEST(MdctCutoffTest, FrameScheduleAndLimit) {
    struct Case {
        size_t samples;
        uint32_t frames;
    };
    for (const Case c :
         {Case{4095, 0}, Case{4096, 1}, Case{8191, 1}, Case{8192, 2}, Case{241 * 4096, 240}}) {
        MdctCutoffTest t(mdct());
        for (size_t i = 0; i < c.samples; ++i) t.push(0.0f);
        EXPECT_EQ(t.frames(), c.frames) << c.samples;
        EXPECT_EQ(t.blocks(), c.samples / 1024) << c.samples;
    }
}

TEST(MdctCutoffTest, FrameCoversTheThirdAndFourthBlocks) {
    // An impulse in block 2 is outside the first frame; one in block 3 is inside it.
    for (const size_t at : {1500u, 2500u}) {
        MdctCutoffTest t(mdct());
        for (size_t i = 0; i < 4096; ++i) t.push(i == at ? 1.0f : 0.0f);
        float m = 0.0f;
        for (const float v : t.coefficients()) m = std::max(m, std::fabs(v));
        EXPECT_EQ(m > 0.0f, at >= 2048) << at;
    }
}

TEST(MdctCutoffTest, CutoffBinLimit) {
    std::vector<float> x(1024, 0.0f);
    x[0] = 1.0f;
    x[941] = 2e-4f;
    const auto at_941 = MdctCutoffTest::frame_cutoff(x);
    ASSERT_TRUE(at_941);
    EXPECT_EQ(at_941->bin, 941u);
    EXPECT_DOUBLE_EQ(at_941->level_db, -240.0);  // bins 949 to 1023 are empty
    x[949] = 5e-5f;  // one of the 75 bins of the level, below the threshold
    ASSERT_TRUE(MdctCutoffTest::frame_cutoff(x));
    EXPECT_NEAR(MdctCutoffTest::frame_cutoff(x)->level_db,
                (20.0 * std::log10(5e-5) + 74.0 * -240.0) / 75.0, 1e-4);
    x[942] = 2e-4f;
    EXPECT_FALSE(MdctCutoffTest::frame_cutoff(x));

    std::vector<float> quiet(1024, 0.0f);
    quiet[3] = 9e-8f;
    EXPECT_FALSE(MdctCutoffTest::frame_cutoff(quiet));
    // Exactly 1e-4 of the strongest bin is not above the threshold.
    std::vector<float> edge(1024, 0.0f);
    edge[0] = 1.0f;
    edge[900] = 1e-4f;
    EXPECT_EQ(MdctCutoffTest::frame_cutoff(edge)->bin, 0u);
}

Measurements authenticity_run(size_t frames, float (*sample)(size_t)) {
    Analyzer a(1, 44100, mask::authenticity);
    for (size_t i = 0; i < frames; ++i) {
        const float x = sample(i);
        a.push_frame({&x, 1}, std::nullopt);
    }
    return std::move(a).finish(44100, std::nullopt);
}

TEST(MdctCutoffTest, ResultsInTheMeasurements) {
    const auto tone = [](size_t i) {
        return 0.5f *
               static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / 44100.0));
    };
    const Measurements short_tone = authenticity_run(4095, tone);
    EXPECT_FALSE(short_tone.mdct_cutoff_share);
    EXPECT_FALSE(short_tone.mdct_cutoff_fraction);
    EXPECT_FALSE(short_tone.mdct_level_above_cutoff_db);

    const Measurements tone_frames = authenticity_run(3 * 4096, tone);
    ASSERT_TRUE(tone_frames.mdct_cutoff_share);
    EXPECT_EQ(*tone_frames.mdct_cutoff_share, 1.0f);
    ASSERT_TRUE(tone_frames.mdct_cutoff_fraction);
    EXPECT_LT(*tone_frames.mdct_cutoff_fraction, 0.5);
    EXPECT_LT(*tone_frames.mdct_level_above_cutoff_db, -80.0f);

    const Measurements silent = authenticity_run(2 * 4096, [](size_t) { return 0.0f; });
    EXPECT_EQ(silent.mdct_cutoff_share, 0.0f);
    EXPECT_FALSE(silent.mdct_cutoff_fraction);
    EXPECT_FALSE(silent.mdct_level_above_cutoff_db);

    const Measurements noise = authenticity_run(2 * 4096, [](size_t i) {
        static std::mt19937 rng(11);
        static std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
        if (i == 0) rng.seed(11);
        return dist(rng);
    });
    EXPECT_EQ(noise.mdct_cutoff_share, 0.0f);
    EXPECT_FALSE(noise.mdct_cutoff_fraction);
}

TEST(MdctCutoffTest, LimitsOneFloatStepEitherSide) {
    // The strongest bin must reach 1e-7 for a frame to be read at all.
    std::vector<float> quiet(1024, 0.0f);
    quiet[3] = 1e-7f;
    const auto at_limit = MdctCutoffTest::frame_cutoff(quiet);
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->bin, 3u);
    quiet[3] = std::nextafter(1e-7f, 0.0f);
    EXPECT_FALSE(MdctCutoffTest::frame_cutoff(quiet));

    // The threshold is m * 1e-4 in f32: one step above it counts as content, the product
    // itself does not.
    const float threshold = 1.0f * 1e-4f;
    struct Case {
        float level;
        size_t bin;
    };
    for (const Case c : {Case{threshold, 0}, Case{std::nextafter(threshold, 1.0f), 900},
                         Case{std::nextafter(threshold, 0.0f), 0}}) {
        std::vector<float> x(1024, 0.0f);
        x[0] = 1.0f;
        x[900] = c.level;
        const auto cut = MdctCutoffTest::frame_cutoff(x);
        ASSERT_TRUE(cut) << c.level;
        EXPECT_EQ(cut->bin, c.bin) << c.level;
    }
}

}  // namespace
}  // namespace quorvik
