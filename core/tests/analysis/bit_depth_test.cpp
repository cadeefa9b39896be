#include "analysis/bit_depth.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "analysis/analyzer.h"

namespace quorvik {
namespace {

std::optional<BitDepthSummary> analyse(const std::vector<std::vector<int32_t>>& frames,
                                       std::optional<uint32_t> container_bits) {
    const size_t channels = frames.empty() ? 1 : frames.front().size();
    BitDepthAnalyzer a(channels);
    for (const auto& f : frames) a.push_frame(std::span<const int32_t>(f));
    return a.summary(container_bits);
}

// Samples 1024·y + d, with y running through 0..y_max and d through -1, 0, 1.
std::vector<std::vector<int32_t>> grid_stream(int32_t y_max, size_t samples) {
    std::vector<std::vector<int32_t>> frames;
    const size_t period = static_cast<size_t>(y_max) + 1;
    for (size_t i = 0; i < samples; ++i) {
        const int32_t y = static_cast<int32_t>(i % period);
        const int32_t d = static_cast<int32_t>((i / period) % 3) - 1;
        frames.push_back({1024 * y + d});
    }
    return frames;
}

TEST(BitDepthAnalyzer, CoarseGridInsideTwentyFourBits) {
    const auto s = analyse(grid_stream(64, 3 * 4096), 24);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bits_in_use, 24u);
    EXPECT_EQ(s->effective_bits, 14u);
    EXPECT_TRUE(s->grid_below_bits_in_use);

    const auto narrower = analyse(grid_stream(63, 3 * 4096), 24);
    EXPECT_EQ(narrower->effective_bits, 15u);
    EXPECT_TRUE(narrower->grid_below_bits_in_use);

    // Two complete runs are not enough.
    const auto short_stream = analyse(grid_stream(64, 3 * 4096 - 1), 24);
    EXPECT_EQ(short_stream->effective_bits, 24u);
    EXPECT_FALSE(short_stream->grid_below_bits_in_use);
}

TEST(BitDepthAnalyzer, ASixteenthOfAStepOffTheGridStaysOnIt) {
    // Samples 1024·y + d with d running through -off, 0, off: on the 2^10 grid while off is
    // within 1024 / 16.
    const auto stream = [](int32_t off) {
        std::vector<std::vector<int32_t>> frames;
        for (size_t i = 0; i < 3 * 4096; ++i) {
            const int32_t y = static_cast<int32_t>(i % 65);
            const int32_t d = (static_cast<int32_t>((i / 65) % 3) - 1) * off;
            frames.push_back({1024 * y + d});
        }
        return frames;
    };
    EXPECT_EQ(analyse(stream(64), 24)->effective_bits, 14u);
    EXPECT_NE(analyse(stream(65), 24)->effective_bits, 14u);
}

TEST(BitDepthAnalyzer, EightBitsIsTheShallowestEstimate) {
    // Samples on the grid of 2^shift, quotients -32 to 32, inside 24 bits.
    const auto stream = [](uint32_t shift) {
        std::vector<std::vector<int32_t>> frames;
        for (size_t i = 0; i < 3 * 4096; ++i) {
            const int32_t y = static_cast<int32_t>(i % 65) - 32;
            const int32_t d = static_cast<int32_t>((i / 65) % 3) - 1;
            frames.push_back({y * (int32_t{1} << shift) + d});
        }
        return frames;
    };
    EXPECT_EQ(analyse(stream(15), 24)->effective_bits, 9u);
    EXPECT_EQ(analyse(stream(16), 24)->effective_bits, 8u);
    // A 7-bit grid also lies on the 8-bit one, which uses every second residue: 8 bits.
    EXPECT_EQ(analyse(stream(17), 24)->effective_bits, 8u);
}

TEST(BitDepthAnalyzer, GridCandidatesOfTheCoarseGrid) {
    BitDepthAnalyzer a(1);
    for (const auto& f : grid_stream(64, 3 * 4096)) a.push_frame(std::span<const int32_t>(f));
    const auto& candidates = a.channels()[0].candidates;
    std::vector<uint32_t> shifts;
    std::vector<uint32_t> scores;
    for (const GridCandidate& c : candidates) {
        if (c.shift > 10) continue;
        shifts.push_back(c.shift);
        scores.push_back(c.score);
    }
    EXPECT_EQ(shifts, (std::vector<uint32_t>{6, 7, 8, 9, 10}));
    EXPECT_EQ(scores, (std::vector<uint32_t>{0, 0, 0, 3, 3}));
    for (const GridCandidate& c : candidates) {
        if (c.shift > 10) {
            EXPECT_EQ(c.score, 0u) << c.shift;
        }
    }
}

TEST(BitDepthAnalyzer, PaddedSixteenBitAudioIsSixteenBits) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> dist(-32768, 32767);
    std::vector<std::vector<int32_t>> frames;
    for (int i = 0; i < 5 * 4096; ++i) frames.push_back({256 * dist(rng), 256 * dist(rng)});
    const auto s = analyse(frames, 24);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bits_in_use, 16u);
    EXPECT_EQ(s->effective_bits, 16u);
    EXPECT_FALSE(s->grid_below_bits_in_use);
}

TEST(BitDepthAnalyzer, SilenceAndSmallValues) {
    const auto silence = analyse(std::vector<std::vector<int32_t>>(5000, {0, 0}), 16);
    ASSERT_TRUE(silence);
    EXPECT_EQ(silence->bits_in_use, 1u);
    EXPECT_EQ(silence->effective_bits, 1u);
    EXPECT_FALSE(silence->grid_below_bits_in_use);

    const auto minus_one = analyse({{0}, {-1}, {0}}, 16);
    EXPECT_EQ(minus_one->bits_in_use, 16u);
    EXPECT_EQ(bits_in_use(0xffffffffu, 32), 32u);
    EXPECT_EQ(bits_in_use(0x80000000u, 32), 1u);
    EXPECT_EQ(bits_in_use(0x00010000u, 16), 1u);  // above the container width: silence
    EXPECT_EQ(bits_in_use(0x100u, 24), 16u);
}

TEST(BitDepthAnalyzer, NoResultWithoutKnownBitsOrIntegerSamples) {
    const std::vector<std::vector<int32_t>> frames(10, {5});
    EXPECT_FALSE(analyse(frames, std::nullopt));
    EXPECT_FALSE(analyse(frames, 0));
    EXPECT_FALSE(analyse(frames, 33));
    EXPECT_TRUE(analyse(frames, 32));
    EXPECT_FALSE(analyse({}, 16));  // no frame brought integers

    BitDepthAnalyzer missing(1);
    const std::vector<int32_t> one = {5};
    missing.push_frame(std::span<const int32_t>(one));
    missing.push_frame(std::nullopt);
    missing.push_frame(std::span<const int32_t>(one));
    EXPECT_FALSE(missing.summary(16));

    BitDepthAnalyzer wrong_count(2);
    wrong_count.push_frame(std::span<const int32_t>(one));
    EXPECT_FALSE(wrong_count.summary(16));
}

TEST(BitDepthAnalyzer, LeadingSilenceIsSkippedPerChannel) {
    // Channel 2 is silent for its first 20000 samples, then follows the coarse grid; channel 1
    // follows the grid from the start. Both find the 14-bit grid once they had three runs.
    const auto grid = grid_stream(64, 3 * 4096);
    std::vector<std::vector<int32_t>> frames;
    for (size_t i = 0; i < 20000 + grid.size(); ++i) {
        frames.push_back({grid[i % grid.size()][0], i < 20000 ? 0 : grid[i - 20000][0]});
    }
    BitDepthAnalyzer a(2);
    for (const auto& f : frames) a.push_frame(std::span<const int32_t>(f));
    EXPECT_EQ(a.summary(24)->effective_bits, 14u);
    const auto shift_10 = [&](size_t channel) {
        for (const GridCandidate& c : a.channels()[channel].candidates) {
            if (c.shift == 10) return c;
        }
        return GridCandidate{};
    };
    EXPECT_EQ(shift_10(0).score, 7u);  // 32288 samples: 7 runs and 3616 samples
    EXPECT_EQ(shift_10(0).run_length, 3616u);
    EXPECT_EQ(shift_10(1).score, 3u);  // its runs start at its first non-zero sample
    EXPECT_EQ(shift_10(1).run_length, 0u);
}

// The analyzer collects frames and hands them over a channel at a time; every candidate must
// end exactly as a channel record fed sample by sample leaves it.
TEST(BitDepthAnalyzer, CollectedFramesMatchSampleBySampleRecords) {
    struct Stream {
        const char* name;
        size_t frames;
        int32_t (*sample)(size_t i, size_t channel, std::mt19937& rng);
    };
    const Stream streams[] = {
        // Silence on channel 1 past the first collected block, then the coarse grid.
        {"late start", 3 * BitDepthAnalyzer::block_frames + 17,
         [](size_t i, size_t c, std::mt19937&) {
             const size_t start = c == 1 ? BitDepthAnalyzer::block_frames + 5 : 0;
             if (i < start) return 0;
             const size_t j = i - start;
             return static_cast<int32_t>(1024 * (j % 65) + (j / 65) % 3) - 1;
         }},
        // 16-bit noise: the fine grids leave at once, the coarse ones run on; runs end
        // inside collected blocks.
        {"noise", 5 * 4096 + 333,
         [](size_t, size_t, std::mt19937& rng) {
             return std::uniform_int_distribution<int32_t>(-32768, 32767)(rng);
         }},
        // Quiet samples with one quotient per stretch, and single louder ones that leave
        // the coarse grids in the middle of a block or of a run.
        {"quiet", 4 * 4096 + 5,
         [](size_t i, size_t c, std::mt19937& rng) {
             if (i == 2500 + c * 3000) return 5000;
             if (i == 9000 + c) return -70000;
             return std::uniform_int_distribution<int32_t>(-100, 100)(rng);
         }},
        // The full 32-bit range, and grids left at different points of a block.
        {"extremes", 2 * 4096 + 1,
         [](size_t i, size_t c, std::mt19937& rng) {
             if (i % 997 == 996)
                 return c == 0 ? std::numeric_limits<int32_t>::min()
                               : std::numeric_limits<int32_t>::max();
             const int32_t y = std::uniform_int_distribution<int32_t>(-300, 300)(rng);
             return i < 3000 ? 4096 * y : 4096 * y + static_cast<int32_t>(i % 7);
         }},
    };
    for (const Stream& stream : streams) {
        std::mt19937 rng(7);
        BitDepthAnalyzer a(2);
        std::vector<ChannelBitDepth> reference(2);
        for (size_t i = 0; i < stream.frames; ++i) {
            const std::vector<int32_t> f = {stream.sample(i, 0, rng), stream.sample(i, 1, rng)};
            a.push_frame(std::span<const int32_t>(f));
            for (size_t c = 0; c < 2; ++c) reference[c].add(f[c]);
            // A reader in the middle of a block sees every frame so far.
            if (i == 1500) {
                ASSERT_EQ(a.channels()[0].candidates.size(), reference[0].candidates.size());
            }
        }
        for (size_t c = 0; c < 2; ++c) {
            const ChannelBitDepth& got = a.channels()[c];
            EXPECT_EQ(got.or_bits, reference[c].or_bits) << stream.name;
            ASSERT_EQ(got.candidates.size(), reference[c].candidates.size()) << stream.name;
            for (size_t k = 0; k < got.candidates.size(); ++k) {
                const GridCandidate& g = got.candidates[k];
                const GridCandidate& r = reference[c].candidates[k];
                EXPECT_EQ(g.shift, r.shift) << stream.name;
                EXPECT_EQ(g.min_quotient, r.min_quotient) << stream.name << ' ' << g.shift;
                EXPECT_EQ(g.max_quotient, r.max_quotient) << stream.name << ' ' << g.shift;
                EXPECT_EQ(g.occupancy, r.occupancy) << stream.name << ' ' << g.shift;
                EXPECT_EQ(g.run_length, r.run_length) << stream.name << ' ' << g.shift;
                EXPECT_EQ(g.score, r.score) << stream.name << ' ' << g.shift;
            }
        }
    }
}

TEST(BitDepthAnalyzer, AnalyzerPassesTheIntegerSamples) {
    Analyzer a(1, 44100, mask::bit_depth);
    for (const auto& f : grid_stream(64, 3 * 4096)) {
        const float x = static_cast<float>(f[0]) / 8388608.0f;
        a.push_frame({&x, 1}, std::span<const int32_t>(f));
    }
    const Measurements m = std::move(a).finish(44100, 24);
    EXPECT_EQ(m.effective_bits, 14u);
    EXPECT_EQ(m.bits_in_use, 24u);
    EXPECT_EQ(m.grid_below_bits_in_use, true);
}

}  // namespace
}  // namespace quorvik
