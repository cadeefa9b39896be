/*
 * Checks the layer III alias-reduction butterflies: the coefficient pairs, which lines
 * reduce_aliasing rewrites and which it leaves alone, that each result depends only on its own two
 * input lines, and that buffers of different lengths abort. reduce_aliasing takes the lines to
 * rewrite plus a buffer of equal length, which ends up holding the unmodified input.
 */
#include "transcode/mp3_alias.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace quorvik {
namespace {

// 576 lines, read as 32 subbands of 18; the fixed seed makes every run see the same values.
std::vector<double> random_lines(unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> uniform(-100.0, 100.0);
    std::vector<double> lines(576);
    for (double& x : lines) x = uniform(random);
    return lines;
}

TEST(AliasCoefficients, FromTheLayerThreeTable) {
    const auto& k = alias_coefficients();
    // Exact equality, not a tolerance, so the coefficients must be computed from c by this same
    // expression.
    EXPECT_EQ(k.cs[0], 1.0 / std::sqrt(1.0 + 0.6 * 0.6));
    EXPECT_EQ(k.ca[0], -0.6 / std::sqrt(1.0 + 0.6 * 0.6));
    EXPECT_EQ(k.ca[7], -0.0037 / std::sqrt(1.0 + 0.0037 * 0.0037));
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_LT(k.ca[i], 0.0);
        // cs squared plus ca squared is 1, so each butterfly is a rotation of its two lines.
        EXPECT_NEAR(k.cs[i] * k.cs[i] + k.ca[i] * k.ca[i], 1.0, 1e-15);
    }
}

TEST(ReduceAliasing, ButterfliesAndUntouchedLines) {
    const std::vector<double> before = random_lines(7);
    std::vector<double> lines = before, copy(576, 0.0);
    reduce_aliasing(lines, copy);
    EXPECT_EQ(copy, before);

    const auto& k = alias_coefficients();
    for (std::size_t j = 0; j < 576; ++j) {
        const std::size_t subband = j / 18, line = j % 18;
        const bool untouched =
            (line == 8 || line == 9) || (subband == 0 && line < 10) || (subband == 31 && line >= 8);
        if (untouched) {
            EXPECT_EQ(lines[j], before[j]) << j;
        }
    }
    for (std::size_t b = 1; b < 32; ++b) {
        for (std::size_t i = 0; i < 8; ++i) {
            const std::size_t low = 18 * b - 1 - i, high = 18 * b + i;
            // Minus on the lower line, plus on the upper one.
            EXPECT_EQ(lines[low], before[low] * k.cs[i] - before[high] * k.ca[i]);
            // Both sides use the before values, so the butterflies must read the saved input and
            // not lines already rewritten.
            EXPECT_EQ(lines[high], before[high] * k.cs[i] + before[low] * k.ca[i]);
        }
    }
}

TEST(ReduceAliasing, PairsDependOnlyOnThemselves) {
    // Changing one pair before the call changes that pair only.
    const std::vector<double> base = random_lines(11);
    std::vector<double> a = base, b = base, copy(576);
    b[18 * 5 - 1 - 3] += 1.0;
    b[18 * 5 + 3] -= 2.0;
    reduce_aliasing(a, copy);
    reduce_aliasing(b, copy);
    for (std::size_t j = 0; j < 576; ++j) {
        if (j == 18 * 5 - 1 - 3 || j == 18 * 5 + 3) {
            EXPECT_NE(a[j], b[j]);
        } else {
            EXPECT_EQ(a[j], b[j]) << j;
        }
    }
}

TEST(ReduceAliasingDeathTest, LengthMismatchStops) {
    std::vector<double> lines(576), copy(575);
    EXPECT_DEATH(reduce_aliasing(lines, copy), "");
}

}  // namespace
}  // namespace quorvik
