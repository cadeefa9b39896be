/*
 * Checks the FFT-based MDCT against its defining sum and against itself. A FftMdctPlan is built
 * once per size, optionally out of place, and FftMdct objects are built from it. forward reads 2n
 * samples, writes n coefficients and returns false on wrong lengths. The tests cover accuracy at
 * sizes that are and are not powers of two, bit equality between the two placements, repeats and
 * moves, refusal without writing, and one plan used from several threads at once.
 */
#include "transcode/fft_mdct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace quorvik {

namespace {

// The defining sum, in long double.
std::vector<double> direct_mdct(const std::vector<double>& x, uint64_t n) {
    std::vector<double> out(n);
    const long double pi = std::numbers::pi_v<long double>;
    for (uint64_t k = 0; k < n; ++k) {
        long double sum = 0.0L;
        for (uint64_t m = 0; m < 2 * n; ++m) {
            // The angle is pi/n (m + 1/2 + n/2)(k + 1/2). For n = 6, m = 0 and k = 0 that is pi/6
            // * 3.5 * 0.5, about 0.916 rad. The double loop over all 2n inputs is quadratic but
            // quick enough at n = 1024.
            const long double arg = pi / n * (m + 0.5L + n / 2.0L) * (k + 0.5L);
            sum += x[m] * std::cos(arg);
        }
        out[k] = static_cast<double>(sum);
    }
    return out;
}

void expect_matches_direct(const std::vector<double>& x, uint64_t n) {
    const FftMdctPlan plan(n);
    FftMdct mdct(plan);
    std::vector<double> got(n);
    ASSERT_TRUE(mdct.forward(x, got));
    const std::vector<double> want = direct_mdct(x, n);
    // The twiddle angles reach about pi n / 2 radians, so their f64 rounding grows with n.
    double scale = 0.0;
    for (double v : x) scale += std::abs(v);
    // The tolerance scales with n and with the sum of absolute input values. A single 0.75 impulse
    // at n = 1024 allows about 7.7e-13. Uniform noise on [-1, 1] has an absolute sum near n, so it
    // allows about 1e-9.
    const double tolerance = 1e-15 * static_cast<double>(n) * scale;
    for (uint64_t k = 0; k < n; ++k) EXPECT_NEAR(got[k], want[k], tolerance) << k;
}

}  // namespace

class FftMdctSize : public ::testing::TestWithParam<uint64_t> {};

TEST_P(FftMdctSize, MatchesTheDefiningSum) {
    const uint64_t n = GetParam();
    // Seeding with n keeps each size's noise the same from run to run.
    std::mt19937_64 rng(n);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> noise(2 * n);
    for (double& v : noise) v = dist(rng);
    expect_matches_direct(noise, n);

    // The impulses sit at the first sample, one past the quarter point, and the last sample; for n
    // = 6 that is indices 0, 4 and 11.
    for (uint64_t at : {uint64_t{0}, n / 2 + 1, 2 * n - 1}) {
        std::vector<double> impulse(2 * n, 0.0);
        impulse[at] = 0.75;
        expect_matches_direct(impulse, n);
    }
}

// 6 and 18 are not powers of two, so the plan must handle such sizes too.
INSTANTIATE_TEST_SUITE_P(CodecSizes, FftMdctSize, ::testing::Values(6, 18, 128, 1024));

// The AAC scan's long transform runs out of place; it must keep the in-place coefficients to
// the bit, as must a short one.
TEST(FftMdct, OutOfPlaceKeepsTheInPlaceBits) {
    for (uint64_t n : {uint64_t{1024}, uint64_t{128}}) {
        std::mt19937_64 rng(n + 1);
        std::uniform_real_distribution<double> dist(-1.0, 1.0);
        const FftMdctPlan in_place(n);
        const FftMdctPlan out_of_place(n, FftPlacement::out_of_place);
        EXPECT_EQ(out_of_place.placement(), FftPlacement::out_of_place);
        FftMdct same(in_place);
        FftMdct apart(out_of_place);
        for (int round = 0; round < 8; ++round) {
            std::vector<double> in(2 * n);
            for (double& v : in) v = dist(rng);
            std::vector<double> want(n), got(n);
            ASSERT_TRUE(same.forward(in, want));
            ASSERT_TRUE(apart.forward(in, got));
            // Vector EXPECT_EQ compares every coefficient with ==, so any rounding difference
            // between the placements fails.
            EXPECT_EQ(got, want) << n;
        }
    }
}

TEST(FftMdct, ZeroInputGivesZeroOutput) {
    const FftMdctPlan plan(128);
    FftMdct mdct(plan);
    std::vector<double> in(256, 0.0);
    // The output is filled with 5.0 so that a coefficient left unwritten would show.
    std::vector<double> out(128, 5.0);
    ASSERT_TRUE(mdct.forward(in, out));
    for (double v : out) EXPECT_EQ(v, 0.0);
}

TEST(FftMdct, RefusesWrongLengthsWithoutTouchingTheOutput) {
    const FftMdctPlan plan(18);
    FftMdct mdct(plan);
    std::vector<double> in(36, 1.0);
    std::vector<double> short_in(35, 1.0);
    // 35 is one short of 2n = 36 and 19 is one over n = 18. Each call must return false and leave
    // the 7.0 fill intact.
    std::vector<double> out(18, 7.0);
    std::vector<double> long_out(19, 7.0);
    EXPECT_FALSE(mdct.forward(short_in, out));
    for (double v : out) EXPECT_EQ(v, 7.0);
    EXPECT_FALSE(mdct.forward(in, long_out));
    for (double v : long_out) EXPECT_EQ(v, 7.0);
}

TEST(FftMdct, RepeatedAndMovedTransformsAgree) {
    std::vector<double> in(12);
    for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.7 * static_cast<double>(i) + 0.1);
    const FftMdctPlan plan(6);
    FftMdct mdct(plan);
    std::vector<double> first(6), second(6), moved_out(6);
    ASSERT_TRUE(mdct.forward(in, first));
    ASSERT_TRUE(mdct.forward(in, second));
    EXPECT_EQ(first, second);
    // The moved-to transform must give the same bits as before the move.
    FftMdct moved(std::move(mdct));
    ASSERT_TRUE(moved.forward(in, moved_out));
    EXPECT_EQ(first, moved_out);
}

// One plan serves transforms on several threads at once, each with its own buffer, and
// gives every one of them the bits of a transform on the planning thread.
TEST(FftMdct, ThreadsShareOnePlan) {
    const FftMdctPlan plan(1024);
    const FftMdctPlan small_plan(6);
    std::vector<double> in(2048);
    for (size_t i = 0; i < in.size(); ++i) in[i] = std::cos(0.01 * static_cast<double>(i));
    std::vector<double> reference(1024);
    // The reference comes from a temporary transform on this thread, before any worker starts.
    ASSERT_TRUE(FftMdct(plan).forward(in, reference));
    std::vector<std::vector<double>> results(4, std::vector<double>(1024));
    {
        // jthread joins on destruction, so leaving this block waits for every worker before the
        // results are compared.
        std::vector<std::jthread> threads;
        for (auto& result : results) {
            // Each worker writes only its own result vector. It builds fresh transforms from both
            // plans every round, so the 6-point plan runs at the same time as the 1024-point one.
            threads.emplace_back([&] {
                const std::vector<double> small_in(12, 0.5);
                std::vector<double> small_out(6);
                for (int round = 0; round < 20; ++round) {
                    FftMdct mdct(plan);
                    FftMdct small(small_plan);
                    mdct.forward(in, result);
                    small.forward(small_in, small_out);
                }
            });
        }
    }
    for (const auto& result : results) EXPECT_EQ(result, reference);
}

}  // namespace quorvik
