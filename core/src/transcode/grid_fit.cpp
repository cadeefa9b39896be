#include "transcode/grid_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorvik {

namespace {

// Multipliers tested side by side (the scans use 8), two or four to a vector register, and
// values summed between two checks of which multipliers can still fit.
constexpr size_t lane_count = 8;
constexpr size_t chunk_length = 8;

using Pair = double __attribute__((vector_size(2 * sizeof(double))));
using Quad = double __attribute__((vector_size(4 * sizeof(double))));

constexpr long long sign_bit = static_cast<long long>(0x8000000000000000ULL);

// One lane per multiplier in vectors of type V. Everything here is always inlined, so that the
// AVX2 build of the test gets it in that instruction set.
template <class V>
struct LaneSet {
    static constexpr size_t width = sizeof(V) / sizeof(double);
    static constexpr size_t vectors = lane_count / width;
    using Mask = decltype(V{} < V{});  // all bits set in a lane where a comparison holds

    std::array<V, vectors> step{};
    std::array<V, vectors> err{};
    std::array<Mask, vectors> live{};

    [[gnu::always_inline]] void set(size_t l, double q) {
        step[l / width][l % width] = q;
        live[l / width][l % width] = -1;
    }

    // Adds the squared rounding errors of values y[first, end) to each lane's sum, value by
    // value in order, so every lane sums exactly as a multiplier tested alone would.
    [[gnu::always_inline]] void add_errors(const double* y, size_t first, size_t end) {
        std::array<V, vectors> sum = err;
        for (size_t j = first; j < end; ++j) {
            V v;
            for (size_t i = 0; i < width; ++i) v[i] = y[j];
#pragma GCC unroll 4
            for (size_t p = 0; p < vectors; ++p) {
                const V scaled = v * step[p];
                V d = scaled;
                round_half_away_lanes(d);
                d -= scaled;
                sum[p] += d * d;
            }
        }
        err = sum;
    }

    // Keeps the live lanes whose partial sum still passes. A sum of squares only grows (or
    // turns NaN) as values are added, so a lane that fails now fails at the end as well.
    [[gnu::always_inline]] void keep_fitting(double threshold, double inverse_count) {
        for (size_t p = 0; p < vectors; ++p) live[p] &= threshold > err[p] * inverse_count;
    }

    [[gnu::always_inline]] bool any_live() const {
        Mask m = live[0];
        for (size_t p = 1; p < vectors; ++p) m |= live[p];
        long long any = 0;
        for (size_t i = 0; i < width; ++i) any |= m[i];
        return any != 0;
    }

    [[gnu::always_inline]] uint64_t live_count() const {
        uint64_t n = 0;
        for (size_t l = 0; l < lane_count; ++l) n += live[l / width][l % width] != 0 ? 1u : 0u;
        return n;
    }
};

// Largest |v|, or NaN when a value is not finite. The maximum is exact, so the order in which
// the lanes meet the values does not change it.
template <class V>
[[gnu::always_inline]] inline double peak_or_nan(std::span<const double> values) {
    constexpr size_t width = sizeof(V) / sizeof(double);
    using Mask = decltype(V{} < V{});
    constexpr double max_finite = std::numeric_limits<double>::max();
    const size_t count = values.size();
    V peak = {};
    Mask finite = Mask{} - 1;
    size_t j = 0;
    for (; j + width <= count; j += width) {
        V v;
        std::memcpy(&v, values.data() + j, sizeof v);
        const V a = reinterpret_cast<V>(reinterpret_cast<Mask>(v) & ~sign_bit);
        finite &= a <= max_finite;
        peak = a > peak ? a : peak;
    }
    double result = 0.0;
    long long all_finite = -1;
    for (size_t i = 0; i < width; ++i) {
        result = std::max(result, peak[i]);
        all_finite &= finite[i];
    }
    for (; j < count; ++j) {
        const double a = std::abs(values[j]);
        if (!(a <= max_finite)) all_finite = 0;
        result = std::max(result, a);
    }
    return all_finite != 0 ? result : std::numeric_limits<double>::quiet_NaN();
}

template <class V>
[[gnu::always_inline]] inline uint64_t grid_fits(std::span<const double> values, double threshold,
                                                 std::span<const double> multipliers,
                                                 double gain_offset,
                                                 std::vector<double>& compressed) {
    if (values.empty()) return 0;
    const double peak = peak_or_nan<V>(values);
    if (!(peak > 0.0)) return 0;  // also a non-finite value

    const size_t count = values.size();
    const double gain = 4.0 * std::log2(peak) + 16.0 / 3.0 + gain_offset;
    const double peak_compressed = std::pow(peak, 0.75);
    const double inverse_count = 1.0 / static_cast<double>(count);
    compressed.resize(count);
    // compressed[0, ready) hold |v|^0.75; later values are compressed only when a lane needs them.
    size_t ready = 0;

    uint64_t fits = 0;
    for (size_t first = 0; first < multipliers.size(); first += lane_count) {
        const size_t lanes = std::min(lane_count, multipliers.size() - first);
        LaneSet<V> set;
        for (size_t l = 0; l < lanes; ++l) {
            const double q = std::exp2(-0.1875 * (multipliers[first + l] * gain - gain_offset));
            if (!std::isfinite(q) || peak_compressed * q < 0.5) continue;
            set.set(l, q);
        }
        set.keep_fitting(threshold, inverse_count);
        for (size_t j = 0; set.any_live() && j < count; j += chunk_length) {
            const size_t end = std::min(count, j + chunk_length);
            for (; ready < end; ++ready)
                compressed[ready] = std::pow(std::abs(values[ready]), 0.75);
            set.add_errors(compressed.data(), j, end);
            set.keep_fitting(threshold, inverse_count);
        }
        fits += set.live_count();
    }
    return fits;
}

}  // namespace

namespace detail {

uint64_t count_grid_fits_pairs(std::span<const double> values, double threshold,
                               std::span<const double> multipliers, double gain_offset,
                               std::vector<double>& compressed) {
    return grid_fits<Pair>(values, threshold, multipliers, gain_offset, compressed);
}

#if defined(__x86_64__)
__attribute__((target("avx2")))
#endif
uint64_t
count_grid_fits_quads(std::span<const double> values, double threshold,
                      std::span<const double> multipliers, double gain_offset,
                      std::vector<double>& compressed) {
    return grid_fits<Quad>(values, threshold, multipliers, gain_offset, compressed);
}

bool quads_supported() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace detail

uint64_t count_grid_fits(std::span<const double> values, double threshold,
                         std::span<const double> multipliers, double gain_offset,
                         std::vector<double>& compressed) {
    static const bool quads = detail::quads_supported();
    return quads ? detail::count_grid_fits_quads(values, threshold, multipliers, gain_offset,
                                                 compressed)
                 : detail::count_grid_fits_pairs(values, threshold, multipliers, gain_offset,
                                                 compressed);
}

}  // namespace quorvik
