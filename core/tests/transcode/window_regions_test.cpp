/*
 * Checks two streaming paths against whole-signal references that the test computes itself.
 * WindowRegionSelector receives stereo samples one pair at a time. It must choose the same frames
 * as select_frames on the formed signal and keep exact copies of each chosen region.
 * LatticeSampleStream receives interleaved float blocks of several sizes and must hand its scan
 * callbacks the same samples, from each selected frame on, that scans over the whole
 * de-interleaved signals receive. random_stereo supplies the deterministic inputs for both tests.
 */
#include "transcode/window_regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <vector>

#include "transcode/frames.h"
#include "transcode/lattice_search.h"
#include "transcode/lattice_stream.h"

namespace quorvik {

namespace {

// Stereo samples with repeated levels and silent stretches, so that equal window levels occur.
struct Stereo {
    // Both channels always end with the same length, since every step pushes one sample into each.
    std::vector<double> left;
    std::vector<double> right;
};

// Random with seed > 1; seed 0 silence, seed 1 a constant (every window level equal).
Stereo random_stereo(size_t length, uint64_t seed) {
    if (seed <= 1) {
        // Right is minus half of left: seed 0 gives zeros on both channels, seed 1 gives 0.25 and
        // -0.125.
        const double value = seed == 0 ? 0.0 : 0.25;
        return {std::vector<double>(length, value), std::vector<double>(length, -value / 2)};
    }
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> level(-4, 4);
    std::uniform_int_distribution<int> stretch(0, 5);
    Stereo s;
    while (s.left.size() < length) {
        const int kind = stretch(rng);
        // Runs are 1, 301, 601, ..., 1501 samples long, so long equal stretches make whole windows
        // share a level.
        const size_t run = 1 + static_cast<size_t>(stretch(rng)) * 300;
        for (size_t i = 0; i < run && s.left.size() < length; ++i) {
            // Quantised values (exact in f32), silence in one kind of stretch.
            const double l = kind == 0 ? 0.0 : level(rng) / 8.0;
            // Kind 1 copies left into right, which gives a zero side signal; kinds 2 to 5 draw
            // right on its own in steps of 1/16.
            const double r = kind == 0 ? 0.0 : kind == 1 ? l : level(rng) / 16.0;
            // Passing through float keeps the double reference equal to the float samples later
            // pushed into the lattice stream.
            s.left.push_back(static_cast<double>(static_cast<float>(l)));
            s.right.push_back(static_cast<double>(static_cast<float>(r)));
        }
    }
    return s;
}

// The signal select_frames ranks: the left channel, or (left + right) * factor.
std::vector<double> formed(const Stereo& s, bool stereo, double factor) {
    // Mono ignores the right channel, matching the selector, which then keeps no right samples.
    if (!stereo) return s.left;
    return mid_side(s.left, s.right, factor).mid;
}

}  // namespace

TEST(WindowRegionSelector, MatchesTheWholeSignalChoiceAndKeepsItsSamples) {
    struct Case {
        uint64_t frame;
        uint64_t skip;
        uint64_t count;
        bool stereo;
        double factor;
    };
    const Case cases[] = {
        {1024, 2, 8, true, 1.0}, {576, 3, 8, true, 0.5}, {1024, 2, 8, false, 1.0},
        {576, 3, 8, false, 0.5}, {16, 0, 5, true, 1.0},  {16, 1, 3, true, 0.5},
        {16, 5, 4, false, 1.0},  {7, 2, 1, true, 0.5},
    };
    for (const Case& c : cases) {
        // From too short for any selection to many windows, around the length limits.
        const uint64_t region = (std::max<uint64_t>(c.skip, 2) + 1) * c.frame;
        // For 1024/2/8 this is 7 * 1024 + 3072 = 10240. The lengths below sit one sample and one
        // frame either side of it, plus 0 and a long input.
        const uint64_t limit = (c.count - 1) * c.frame + region;
        for (const uint64_t length :
             {uint64_t{0}, limit - 1, limit, limit + c.frame - 1, limit + c.frame, 40 * region + 3})
            for (const uint64_t seed : {uint64_t{0}, uint64_t{1}, length * 31 + c.frame + 2}) {
                const Stereo s = random_stereo(length, seed);
                const std::vector<double> signal = formed(s, c.stereo, c.factor);
                WindowRegionSelector selector(c.frame, c.skip, c.count, c.stereo, c.factor);
                // The right sample is pushed in mono cases too; the selector must then drop it, as
                // the right-size check below expects.
                for (size_t i = 0; i < length; ++i) selector.push(s.left[i], s.right[i]);
                const auto regions = selector.finish();
                const auto expected = select_frames(signal, c.frame, c.skip, c.count);
                const std::string label = std::to_string(c.frame) + "/" + std::to_string(c.skip) +
                                          "/" + std::to_string(length) + "/" + std::to_string(seed);
                // Both paths must agree on whether any selection exists; on nullopt nothing else
                // is compared.
                ASSERT_EQ(regions.has_value(), expected.has_value()) << label;
                if (!regions) continue;
                EXPECT_EQ(regions->frames, *expected) << label;
                ASSERT_EQ(regions->region, region);
                // Kept regions lie back to back, region samples each, in the order of the selected
                // frames.
                ASSERT_EQ(regions->left.size(), c.count * region);
                EXPECT_EQ(regions->right.size(), c.stereo ? c.count * region : 0);
                for (uint64_t k = 0; k < c.count; ++k) {
                    // Local frame indices point into the kept buffer: with frame 1024 and region
                    // 3072, local[k] is 3k.
                    EXPECT_EQ(regions->local[k] * c.frame, k * region);
                    const uint64_t from = (*expected)[k] * c.frame;
                    // A selected region must fit wholly inside the input.
                    ASSERT_LE(from + region, length) << label;
                    const std::span<const double> kept(regions->left.data() + k * region, region);
                    EXPECT_TRUE(
                        std::equal(kept.begin(), kept.end(), s.left.begin() + std::ptrdiff_t(from)))
                        << label;
                    if (c.stereo) {
                        EXPECT_TRUE(
                            std::equal(regions->right.begin() + std::ptrdiff_t(k * region),
                                       regions->right.begin() + std::ptrdiff_t((k + 1) * region),
                                       s.right.begin() + std::ptrdiff_t(from)))
                            << label;
                    }
                }
            }
    }
    // A zero frame size gives no selection even with no samples pushed; a zero count gives none
    // after 100 samples.
    EXPECT_EQ(WindowRegionSelector(0, 2, 8, true, 1.0).finish(), std::nullopt);
    WindowRegionSelector none(4, 2, 0, false, 1.0);
    for (int i = 0; i < 100; ++i) none.push(1.0, 0.0);
    EXPECT_EQ(none.finish(), std::nullopt);
}

// The search over streamed regions hands every scan the same samples, from each selected
// frame on as far as a scan reads, as the search over whole de-interleaved signals did.
TEST(LatticeSampleStream, ScansSeeTheWholeSignalSamplesInBlocksOfAnySize) {
    // The number of samples each recorder copies from a frame start. Each is one less than its
    // region (3 * 1024 and 4 * 576), so a scan stays within one kept region.
    constexpr uint64_t aac_reach = 1023 + 2048;
    constexpr uint64_t mp3_reach = 575 + 1728;
    struct Seen {
        std::vector<std::vector<double>> reached;  // per frame, in selection order
    };
    // Builds a scan callback that copies reach samples from each frame's offset f * frame in the
    // span it is handed. It returns score 0.01 with the count of scans recorded so far.
    const auto recorder = [](std::vector<Seen>& seen, uint64_t frame, uint64_t reach) {
        return
            [&seen, frame, reach](std::span<const double> samples, std::span<const uint64_t> frames,
                                  const GridScanConfig&, const LatticeSearchParams&) {
                Seen s;
                for (const uint64_t f : frames) {
                    const auto from = samples.begin() + static_cast<std::ptrdiff_t>(f * frame);
                    s.reached.emplace_back(from, from + static_cast<std::ptrdiff_t>(reach));
                }
                seen.push_back(std::move(s));
                return CodecLatticeResult{0.01, seen.size(), LatticeState::NoEvidence};
            };
    };

    for (const uint64_t channels : {1u, 2u, 3u}) {
        // Seeds 3 to 5 all take the random path; channel 0 is left and every further channel is
        // right, so three channels repeat right.
        const Stereo s = random_stereo(60000, channels + 2);
        std::vector<float> interleaved;
        for (size_t i = 0; i < s.left.size(); ++i) {
            for (uint64_t c = 0; c < channels; ++c) {
                interleaved.push_back(static_cast<float>(c == 0 ? s.left[i] : s.right[i]));
            }
        }

        // Reference: the whole signals, selected and chosen as before streaming.
        std::vector<Seen> want_aac, want_mp3;
        {
            const auto& l = s.left;
            const auto& r = s.right;
            std::vector<std::span<const double>> aac_signals, mp3_signals;
            std::vector<uint64_t> aac_frames, mp3_frames;
            const MidSide plain = mid_side(l, r, 1.0);
            const MidSide half = mid_side(l, r, 0.5);
            // The reference choice: mono scans left alone. Otherwise aac frames come from the mid
            // at factor 1 and mp3 frames from the mid at factor 0.5. aac scans the preferred one
            // of left or right and of mid or side, and mp3 scans all four.
            if (channels == 1) {
                aac_frames = *select_frames(l, 1024, 2, 8);
                mp3_frames = *select_frames(l, 576, 3, 8);
                aac_signals = {l};
                mp3_signals = {l};
            } else {
                aac_frames = *select_frames(plain.mid, 1024, 2, 8);
                mp3_frames = *select_frames(half.mid, 576, 3, 8);
                const bool right = prefer_second(mean_selected_level(l, aac_frames),
                                                 mean_selected_level(r, aac_frames));
                const bool side = prefer_second(mean_selected_level(plain.mid, aac_frames),
                                                mean_selected_level(plain.side, aac_frames));
                aac_signals = {right ? std::span<const double>(r) : std::span<const double>(l),
                               side ? plain.side : plain.mid};
                mp3_signals = {l, r, half.mid, half.side};
            }
            const auto aac = recorder(want_aac, 1024, aac_reach);
            const auto mp3 = recorder(want_mp3, 576, mp3_reach);
            // The recorder ignores config and params, so defaults serve.
            const GridScanConfig unused;
            for (const auto signal : aac_signals) aac(signal, aac_frames, unused, {});
            for (const auto signal : mp3_signals) mp3(signal, mp3_frames, unused, {});
        }

        // Block sizes are counted in sample frames, from one frame per push to the whole input in
        // one push.
        for (const size_t block : {size_t{1}, size_t{1000}, size_t{4096}, interleaved.size()}) {
            std::vector<Seen> got_aac, got_mp3;
            LatticeSampleStream stream;
            stream.begin(channels, 44100);
            const size_t step = block * channels;
            // The last push is shorter when the block does not divide the input.
            for (size_t at = 0; at < interleaved.size(); at += step) {
                const size_t n = std::min(step, interleaved.size() - at);
                stream.push(std::span<const float>(interleaved).subspan(at, n));
            }
            // Callbacks are given in aac, mp3 order, matching the reference recorders.
            const LatticeOutcome outcome = stream.finish(
                {recorder(got_aac, 1024, aac_reach), recorder(got_mp3, 576, mp3_reach)});
            ASSERT_TRUE(outcome.has_value());
            // Equal scan counts check that the stream scanned as many signals as the reference,
            // not only the same samples.
            ASSERT_EQ(got_aac.size(), want_aac.size());
            ASSERT_EQ(got_mp3.size(), want_mp3.size());
            for (size_t i = 0; i < got_aac.size(); ++i) {
                EXPECT_EQ(got_aac[i].reached, want_aac[i].reached) << channels << " " << block;
            }
            for (size_t i = 0; i < got_mp3.size(); ++i) {
                EXPECT_EQ(got_mp3[i].reached, want_mp3[i].reached) << channels << " " << block;
            }
        }
    }
}

}  // namespace quorvik
