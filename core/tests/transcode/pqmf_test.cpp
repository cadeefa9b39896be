/*
 * Checks the polyphase analysis filterbank, which turns two consecutive 576-sample granules into
 * 32 subbands of 18 slots laid out as out[18 * subband + slot]. The tests pin the 512-tap window
 * and the 32 by 64 cosine matrix. They also check that wrong buffer lengths are rejected without
 * touching any state, and they trace single samples to the one coefficient each meets. Every
 * output is compared against the direct defining sum, and the tests confirm that a result does not
 * depend on earlier calls.
 */
#include "transcode/pqmf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "transcode/mpeg1_analysis_window.h"

namespace quorvik {
namespace {

// One granule: both inputs and the output must have this length.
constexpr std::size_t n = PolyphaseAnalysis::granule_length;

TEST(AnalysisWindow, MatchesThePrintedTable) {
    EXPECT_EQ(analysis_window.size(), 512u);
    EXPECT_EQ(analysis_window[0], 0.0);
    EXPECT_EQ(analysis_window[1], -0.000000477);
    const auto largest = std::max_element(analysis_window.begin(), analysis_window.end());
    // The largest value first appears at the centre tap, 256.
    EXPECT_EQ(largest - analysis_window.begin(), 256);
    EXPECT_EQ(*largest, 0.035780907);
    EXPECT_EQ(analysis_window[511], 0.000000477);
}

TEST(PolyphaseAnalysis, CosineMatrixRows) {
    const PolyphaseAnalysis analysis;
    const auto matrix = analysis.cosine_matrix();
    ASSERT_EQ(matrix.size(), 2048u);
    // Row i, column k holds cos((2i + 1)(k - 16) pi / 64), so column 16 is cos(0) = 1 in every
    // row.
    EXPECT_EQ(matrix[16], 1.0);           // subband 0, k = 16: cos(0)
    EXPECT_EQ(matrix[64 * 5 + 16], 1.0);  // every row is 1 at k = 16
    EXPECT_NEAR(matrix[0], std::cos(-16.0 * std::numbers::pi / 64.0), 1e-15);
    EXPECT_NEAR(matrix[64 * 31 + 63], std::cos(47.0 * 63.0 * std::numbers::pi / 64.0), 1e-15);
}

TEST(PolyphaseAnalysis, RefusesOutputOfWrongLength) {
    PolyphaseAnalysis analysis;
    const std::vector<double> previous(n, 0.5), current(n, 0.25);
    // Too short, too long and empty outputs are all refused.
    for (const std::size_t size : {575u, 577u, 0u}) {
        std::vector<double> out(size, 7.0);
        EXPECT_FALSE(analysis.analyze_granule(previous, current, out)) << size;
        // A refused call writes nothing: out keeps its 7.0 fill, and the history, windowed and
        // partial-sum buffers stay zero.
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return v == 7.0; }));
        for (const auto buffer :
             {analysis.history(), analysis.windowed(), analysis.partial_sums()}) {
            EXPECT_TRUE(
                std::all_of(buffer.begin(), buffer.end(), [](double v) { return v == 0.0; }));
        }
    }
    std::vector<double> out(n);
    // An input shorter than a granule is refused as well.
    EXPECT_FALSE(analysis.analyze_granule(std::span(previous).first(575), current, out));
}

TEST(PolyphaseAnalysis, SilenceGivesZeros) {
    PolyphaseAnalysis analysis;
    const std::vector<double> zeros(n, 0.0);
    std::vector<double> out(n, 1.0);
    ASSERT_TRUE(analysis.analyze_granule(zeros, zeros, out));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return v == 0.0; }));
}

TEST(PolyphaseAnalysis, SingleSampleMeetsOneCoefficient) {
    PolyphaseAnalysis analysis;
    const std::vector<double> previous(n, 0.0);
    const double v = 0.8125;

    std::vector<double> current(n, 0.0);
    // Slot t ends at current[32 t + 31], so slot 17 ends at 575 and reaches back 575 - 574 = 1
    // sample to coefficient C[1]; slot 16 ends at 543, before the sample, and sees nothing of it.
    current[574] = v;
    std::vector<double> out(n, 1.0);
    ASSERT_TRUE(analysis.analyze_granule(previous, current, out));
    for (std::size_t i = 0; i < 32; ++i) {
        for (std::size_t t = 0; t < 18; ++t) {
            const double expected =
                t == 17 ? analysis.cosine_matrix()[64 * i + 1] * (v * analysis_window[1]) : 0.0;
            EXPECT_EQ(out[18 * i + t], expected) << i << ", " << t;
        }
    }

    // The granule's last sample meets only C[0] = 0.
    current[574] = 0.0;
    current[575] = v;
    ASSERT_TRUE(analysis.analyze_granule(previous, current, out));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double x) { return x == 0.0; }));
}

// The defining sum of the filterbank: subband i at slot t is
// sum over j of cos((2i + 1)(j mod 64 - 16) pi / 64) C[j] x[newest(t) - j].
TEST(PolyphaseAnalysis, MatchesTheDefiningSumAndKeepsNoState) {
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> signal(2 * n);
    for (double& x : signal) x = uniform(random);
    const std::span<const double> previous(signal.data(), n), current(signal.data() + n, n);

    PolyphaseAnalysis analysis;
    std::vector<double> out(n), again(n);
    ASSERT_TRUE(analysis.analyze_granule(previous, current, out));

    for (std::size_t i = 0; i < 32; ++i) {
        for (std::size_t t = 0; t < 18; ++t) {
            // For t = 0 this is n + 31, and the 512 taps reach back to n + 31 - 511 = n - 480,
            // which is previous[96], the oldest sample any slot uses.
            const std::size_t newest = n + 32 * t + 31;  // index into signal
            double reference = 0.0;
            for (std::size_t j = 0; j < 512; ++j) {
                const double angle = (2.0 * double(i) + 1.0) *
                                     (static_cast<double>(j % 64) - 16.0) * std::numbers::pi / 64.0;
                reference += std::cos(angle) * analysis_window[j] * signal[newest - j];
            }
            EXPECT_NEAR(out[18 * i + t], reference, 1e-12) << i << ", " << t;
        }
    }

    // Samples before previous[96] never matter, and another granule in between changes nothing.
    std::vector<double> other_previous(previous.begin(), previous.end());
    std::fill(other_previous.begin(), other_previous.begin() + 96, 3.0);
    std::vector<double> scratch(n);
    // Swapped inputs, so any history left behind by this call would differ from what the first
    // call left.
    ASSERT_TRUE(analysis.analyze_granule(current, previous, scratch));
    ASSERT_TRUE(analysis.analyze_granule(other_previous, current, again));
    EXPECT_EQ(out, again);
}

}  // namespace
}  // namespace quorvik
