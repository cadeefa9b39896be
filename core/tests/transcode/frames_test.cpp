/*
 * Tests frame selection, window levels and mid/side mixing. select_frames splits the samples into
 * whole frames, levels each window of two consecutive frames, and returns the eligible window
 * starts loudest first, with ties in index order. The third argument takes starts among that many
 * last frames out of eligibility. It yields nothing when too few starts are eligible, when the
 * count or the frame length is zero, or when the input is empty.
 */
#include "transcode/frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvik {

namespace {

// A signal of constant-amplitude frames followed by `tail` extra samples.
std::vector<double> framed(const std::vector<double>& amplitudes, uint64_t frame,
                           uint64_t tail = 0) {
    std::vector<double> samples;
    // Each amplitude fills one whole frame, so in the rising tests windows get louder with their
    // index.
    for (double a : amplitudes) samples.insert(samples.end(), frame, a);
    samples.insert(samples.end(), tail, 0.25);
    return samples;
}

using Selection = std::vector<uint64_t>;

}  // namespace

TEST(SelectFrames, AacLengthLimit) {
    const std::vector<double> rising = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::vector<double> full = framed(rising, 1024);
    ASSERT_EQ(full.size(), 10240u);
    // Ten frames with the last two ineligible leave starts 0 to 7, exactly eight, and the rising
    // levels order them downward.
    EXPECT_EQ(select_frames(full, 1024, 2, 8), (Selection{7, 6, 5, 4, 3, 2, 1, 0}));
    const std::span<const double> one_short(full.data(), 10239);
    // One sample fewer leaves nine whole frames and seven eligible starts, too few for eight.
    EXPECT_EQ(select_frames(one_short, 1024, 2, 8), std::nullopt);
}

TEST(SelectFrames, Mp3LengthLimitAndTheIneligibleLastWindow) {
    // Window 8 is the loudest but its first frame is one of the last three.
    const std::vector<double> rising = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const std::vector<double> full = framed(rising, 576);
    ASSERT_EQ(full.size(), 6336u);
    // Eleven frames less the last three again leave starts 0 to 7.
    EXPECT_EQ(select_frames(full, 576, 3, 8), (Selection{7, 6, 5, 4, 3, 2, 1, 0}));
    const std::span<const double> one_short(full.data(), 6335);
    EXPECT_EQ(select_frames(one_short, 576, 3, 8), std::nullopt);
}

TEST(SelectFrames, EqualLevelsKeepIndexOrder) {
    // Windows 1, 2, 4 and 5 hold one loud frame each; 0, 3, 6 and 7 are silent (-inf).
    const std::vector<double> peaks = {0, 0, 1, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(select_frames(framed(peaks, 1024), 1024, 2, 8), (Selection{1, 2, 4, 5, 0, 3, 6, 7}));
    const std::vector<double> silence(20480, 0.0);
    // With every window silent, the order is pure index order.
    EXPECT_EQ(select_frames(silence, 1024, 2, 8), (Selection{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(SelectFrames, CountAndPartialFrames) {
    const std::vector<double> rising = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<double> samples = framed(rising, 1024, 1000);
    // A count of zero is refused.
    EXPECT_EQ(select_frames(samples, 1024, 2, 0), std::nullopt);
    // The trailing partial frame never enters a window.
    EXPECT_EQ(select_frames(samples, 1024, 2, 3), (Selection{9, 8, 7}));
    // A zero frame length and an empty signal are refused too.
    EXPECT_EQ(select_frames(samples, 0, 2, 3), std::nullopt);
    EXPECT_EQ(select_frames({}, 1024, 2, 1), std::nullopt);
}

TEST(WindowLevel, DecibelsOfTheTwoFrameEnergy) {
    const std::vector<double> samples = framed({0.5, 0.5, 0.0, 0.0}, 4);
    // With four-sample frames at 0.5, two frames hold 8 samples of energy 0.25, 2 in all, about
    // 3.01 dB.
    EXPECT_DOUBLE_EQ(window_level(samples, 4, 0), 10.0 * std::log10(8 * 0.25));
    EXPECT_EQ(window_level(samples, 4, 2), -std::numeric_limits<double>::infinity());
    // A window whose second frame lies past the end also reads as -inf.
    EXPECT_EQ(window_level(samples, 4, 3), -std::numeric_limits<double>::infinity());
}

TEST(MidSide, ShorterLengthAndFactor) {
    const std::vector<double> left = {1.0, 2.0, -3.0, 7.0, 9.0};
    const std::vector<double> right = {0.5, 4.0, 3.0};
    // The output takes the shorter length, 3, and scales the sum and the difference by the factor:
    // (1 + 0.5) * 0.5 = 0.75 and (1 - 0.5) * 0.5 = 0.25.
    const MidSide half = mid_side(left, right, 0.5);
    EXPECT_EQ(half.mid, (std::vector<double>{0.75, 3.0, 0.0}));
    EXPECT_EQ(half.side, (std::vector<double>{0.25, -1.0, -3.0}));
    const MidSide plain = mid_side(left, right, 1.0);
    EXPECT_EQ(plain.mid, (std::vector<double>{1.5, 6.0, 0.0}));
    EXPECT_EQ(plain.side, (std::vector<double>{0.5, -2.0, -6.0}));
}

}  // namespace quorvik
