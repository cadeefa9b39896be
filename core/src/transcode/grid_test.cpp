#include "transcode/grid_test.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace quorvik {

namespace {

// Multipliers tested side by side (the scans use 8), as pairs in vector registers, and values
// summed between two checks of which multipliers can still fit.
constexpr size_t kLanes = 8;
constexpr size_t kPairs = kLanes / 2;
constexpr size_t kChunk = 8;

using Lanes = std::array<GridPair, kPairs>;

// Adds the squared rounding errors of values y[first, end) to each lane's sum, value by value
// in order, so every lane sums exactly as a multiplier tested alone would.
void add_errors(const double* y, size_t first, size_t end, const Lanes& step, Lanes& err) {
    Lanes sum = err;
    for (size_t j = first; j < end; ++j) {
        const GridPair v = {y[j], y[j]};
#pragma GCC unroll 4
        for (size_t p = 0; p < kPairs; ++p) {
            const GridPair scaled = v * step[p];
            const GridPair d = round_half_away(scaled) - scaled;
            sum[p] += d * d;
        }
    }
    err = sum;
}

// The lanes of `live` whose partial sum still passes. A sum of squares only grows (or turns
// NaN) as values are added, so a lane that fails now fails at the end as well.
uint32_t still_fitting(uint32_t live, const Lanes& err, double threshold, double inverse_count) {
    uint32_t passing = 0;
    for (size_t l = 0; l < kLanes; ++l) {
        if (threshold > err[l / 2][l % 2] * inverse_count) passing |= uint32_t{1} << l;
    }
    return live & passing;
}

}  // namespace

uint64_t count_grid_fits(std::span<const double> values, double threshold,
                         std::span<const double> multipliers, double gain_offset,
                         std::vector<double>& compressed) {
    if (values.empty()) return 0;
    double peak = 0.0;
    for (double v : values) {
        const double a = std::abs(v);
        if (!std::isfinite(a)) return 0;
        if (a > peak) peak = a;
    }
    if (!(peak > 0.0)) return 0;

    const size_t count = values.size();
    const double gain = 4.0 * std::log2(peak) + 16.0 / 3.0 + gain_offset;
    const double peak_compressed = std::pow(peak, 0.75);
    const double inverse_count = 1.0 / static_cast<double>(count);
    compressed.resize(count);
    // compressed[0, ready) hold |v|^0.75; later values are compressed only when a lane needs them.
    size_t ready = 0;

    uint64_t fits = 0;
    for (size_t first = 0; first < multipliers.size(); first += kLanes) {
        const size_t lanes = std::min(kLanes, multipliers.size() - first);
        Lanes step{};
        Lanes err{};
        uint32_t live = 0;
        for (size_t l = 0; l < lanes; ++l) {
            const double q = std::exp2(-0.1875 * (multipliers[first + l] * gain - gain_offset));
            if (!std::isfinite(q) || peak_compressed * q < 0.5) continue;
            step[l / 2][l % 2] = q;
            live |= uint32_t{1} << l;
        }
        live = still_fitting(live, err, threshold, inverse_count);
        for (size_t j = 0; live != 0 && j < count; j += kChunk) {
            const size_t end = std::min(count, j + kChunk);
            for (; ready < end; ++ready) compressed[ready] = std::pow(std::abs(values[ready]), 0.75);
            add_errors(compressed.data(), j, end, step, err);
            live = still_fitting(live, err, threshold, inverse_count);
        }
        fits += static_cast<uint64_t>(std::popcount(live));
    }
    return fits;
}

}  // namespace quorvik
