#include "transcode/grid_fit.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "transcode/band_tables.h"

namespace quorvik {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double two_52 = 4503599627370496.0;

using Pair = double __attribute__((vector_size(16)));
using Quad = double __attribute__((vector_size(32)));

// The scalar and the vector forms of round_half_away against std::round, bit for bit (any NaN
// for NaN), the vector lanes holding x and -x.
void expect_rounds_like_std(double x) {
    const double want = std::round(x);
    Pair pair = {x, -x};
    round_half_away_lanes(pair);
    Quad quad = {-x, x, -x, x};
    round_half_away_lanes(quad);
    const double got[] = {round_half_away(x), pair[0], -pair[1], quad[1], -quad[2]};
    for (double g : got) {
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(g)) << x;
        } else {
            EXPECT_EQ(std::bit_cast<uint64_t>(g), std::bit_cast<uint64_t>(want))
                << std::hexfloat << x << " gave " << g << ", std::round " << want;
        }
    }
}

TEST(RoundHalfAway, EdgeValuesMatchStdRound) {
    std::vector<double> cases = {0.0,
                                 0.5,
                                 std::nextafter(0.5, 0.0),  // 0.49999999999999994
                                 std::nextafter(0.5, 1.0),
                                 1.0,
                                 1.5,
                                 2.5,
                                 3.5,
                                 std::numeric_limits<double>::denorm_min(),
                                 std::numeric_limits<double>::min(),
                                 two_52 - 0.5,
                                 two_52 - 1.5,
                                 two_52 - 1.0,
                                 two_52,
                                 two_52 + 1.0,
                                 2.0 * two_52,
                                 2.0 * two_52 + 2.0,
                                 0x1p63,
                                 1e300,
                                 std::numeric_limits<double>::max(),
                                 inf,
                                 nan};
    // Every half from 0.5 to 4095.5, with its two neighbours, and halves near the top of the
    // range where ties can still occur.
    for (int k = 0; k < 4096; ++k) {
        const double half = k + 0.5;
        cases.insert(cases.end(), {half, std::nextafter(half, 0.0), std::nextafter(half, inf)});
    }
    for (double k = two_52 / 2 - 8; k < two_52 / 2 + 8; ++k) cases.push_back(k + 0.5);
    for (double x : cases) {
        expect_rounds_like_std(x);
        expect_rounds_like_std(-x);
    }
}

TEST(RoundHalfAway, RandomValuesMatchStdRound) {
    std::mt19937_64 random(2024);
    // Any bit pattern: every exponent, both signs, subnormals, infinities and NaNs.
    for (int i = 0; i < 200000; ++i) expect_rounds_like_std(std::bit_cast<double>(random()));
    // Values where rounding is not trivial, spread evenly over the exponents below 2^53, and
    // the products the grid test rounds (compressed value times step).
    std::uniform_real_distribution<double> exponent(-4.0, 53.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 200000; ++i) {
        const double x = std::exp2(exponent(random));
        expect_rounds_like_std(x);
        expect_rounds_like_std(-x);
        expect_rounds_like_std(std::pow(unit(random) * 100.0, 0.75) * std::exp2(exponent(random)));
    }
}

// The one-multiplier-at-a-time form, as plain as the definition.
uint64_t reference_grid_fits(std::span<const double> values, double threshold,
                             std::span<const double> multipliers, double gain_offset) {
    if (values.empty()) return 0;
    double peak = 0.0;
    for (double v : values) {
        if (!std::isfinite(v)) return 0;
        peak = std::max(peak, std::abs(v));
    }
    if (!(peak > 0.0)) return 0;
    const double gain = 4.0 * std::log2(peak) + 16.0 / 3.0 + gain_offset;
    const double peak_compressed = std::pow(peak, 0.75);
    const double inverse_count = 1.0 / static_cast<double>(values.size());
    uint64_t fits = 0;
    for (double c : multipliers) {
        const double q = std::exp2(-0.1875 * (c * gain - gain_offset));
        if (!std::isfinite(q) || peak_compressed * q < 0.5) continue;
        double err = 0.0;
        for (double v : values) {
            const double scaled = std::pow(std::abs(v), 0.75) * q;
            const double d = std::round(scaled) - scaled;
            err += d * d;
        }
        if (threshold > err * inverse_count) ++fits;
    }
    return fits;
}

// count_grid_fits and each build it can choose from (the AVX2 one where the processor has it).
std::vector<uint64_t> all_builds(std::span<const double> values, double threshold,
                                 std::span<const double> multipliers, double gain_offset,
                                 std::vector<double>& compressed) {
    std::vector<uint64_t> counts = {
        count_grid_fits(values, threshold, multipliers, gain_offset, compressed),
        detail::count_grid_fits_pairs(values, threshold, multipliers, gain_offset, compressed)};
    if (detail::quads_supported()) {
        counts.push_back(
            detail::count_grid_fits_quads(values, threshold, multipliers, gain_offset, compressed));
    }
    return counts;
}

TEST(CountGridFits, MatchesReferenceOnRandomBands) {
    std::mt19937_64 random(99);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> width(1, 160);
    const std::vector<double> aac = aac_grid_config(44100).multipliers;
    const std::vector<double> mp3 = mp3_grid_config(44100, LatticeSearchParams::mp3()).multipliers;
    std::vector<double> compressed;
    std::vector<double> values;
    std::vector<double> multipliers;
    uint64_t fits = 0;
    uint64_t tests = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        const int n = width(random);
        const double scale = std::exp2(60.0 * unit(random) - 40.0);
        values.clear();
        for (int j = 0; j < n; ++j) {
            const double r = unit(random);
            // Mostly noise, some zeros, and some values put on the grid of the first multiplier.
            values.push_back(r < 0.05 ? 0.0 : gauss(random) * scale);
        }
        const double gain_offset = trial % 2 == 0 ? aac_gain_offset : mp3_gain_offset;
        switch (trial % 5) {
            case 0:
                multipliers = aac;
                break;
            case 1:
                multipliers = mp3;
                break;
            default: {
                // Up to 20 multipliers: partial and several groups, some with an overflowing
                // step (large negative c) or a peak below half a step (c well above 1).
                multipliers.clear();
                const int count = static_cast<int>(unit(random) * 21.0);
                for (int i = 0; i < count; ++i) {
                    const double r = unit(random);
                    multipliers.push_back(r < 0.05  ? -1e3
                                          : r < 0.1 ? 2.0
                                                    : 0.2 + 0.6 * unit(random));
                }
            }
        }
        // Thresholds around the mean squared error of a band, where fits and misses both occur,
        // and some that nothing passes.
        const double t = unit(random);
        const double threshold = t < 0.02   ? 0.0
                                 : t < 0.04 ? -1.0
                                 : t < 0.05 ? nan
                                            : 0.1 * unit(random);
        const uint64_t want = reference_grid_fits(values, threshold, multipliers, gain_offset);
        for (uint64_t got : all_builds(values, threshold, multipliers, gain_offset, compressed)) {
            ASSERT_EQ(got, want) << "trial " << trial;
        }
        fits += want;
        tests += multipliers.size();
    }
    // The cases must exercise both outcomes in earnest.
    EXPECT_GT(fits, tests / 20);
    EXPECT_LT(fits, tests - tests / 20);
}

TEST(CountGridFits, MatchesReferenceOnEdgeBands) {
    const std::vector<double> multipliers = aac_grid_config(44100).multipliers;
    // A peak of 1 and lines on the grid of c = 0.5 for that peak (AAC offset): |v|^0.75 q lands
    // on integers up to the rounding of pow, so the error sits almost all in the peak's line.
    const double q = std::exp2(-0.1875 * (0.5 * (16.0 / 3.0 + aac_gain_offset) - aac_gain_offset));
    std::vector<double> on_grid = {1.0};
    for (int k : {3, 0, -20, 7, 33, -1, 12}) {
        on_grid.push_back(std::copysign(std::pow(std::abs(k) / q, 4.0 / 3.0), k));
    }
    const std::vector<std::vector<double>> bands = {
        {1.0},
        {-1.0, 0.0, 0.0, 0.0},
        {0.0, -0.0},
        {1.0, nan, 2.0},
        {inf, 1.0},
        {1e300, 1.0, 3.0},  // the scaled peak overflows: the sum turns NaN and nothing fits
        {std::numeric_limits<double>::denorm_min(), 0.0},
        {std::numeric_limits<double>::max()},
        on_grid,
        std::vector<double>(200, 0.37),
        std::vector<double>(17, -2.0),
    };
    std::vector<double> compressed;
    for (const std::vector<double>& band : bands) {
        for (double threshold : {0.0, 1e-30, 0.01, 0.05, 0.0834, 1.0, inf}) {
            for (double offset : {aac_gain_offset, mp3_gain_offset}) {
                const uint64_t want = reference_grid_fits(band, threshold, multipliers, offset);
                for (uint64_t got : all_builds(band, threshold, multipliers, offset, compressed)) {
                    EXPECT_EQ(got, want)
                        << "band of " << band.size() << ", threshold " << threshold;
                }
            }
        }
    }
}

}  // namespace
}  // namespace quorvik
