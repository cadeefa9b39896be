#pragma once
// The per-band quantiser-grid test shared by the AAC and MP3 scan workers: do the band's values,
// compressed by the codec's power law |x|^0.75, sit on an integer grid for a gain derived from
// the band's peak and a multiplier?

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvik {

// Global-gain offsets of the two codecs' step formulas.
inline constexpr double aac_gain_offset = 60.0;
inline constexpr double mp3_gain_offset = 80.0;

// std::round(x) for every x (signed zeros, infinities and NaN included) in the default rounding
// mode, written out so that the grid test's lanes vectorise. Below 2^52, adding and removing 2^52
// rounds |x| with ties to even; a tie that went down shows as |x| - r == 0.5 exactly (both lie
// within 0.5 of each other) and is moved up. From 2^52 up every double is an integer.
inline double round_half_away(double x) {
    constexpr double two_52 = 4503599627370496.0;
    const double a = std::abs(x);
    double r = (a + two_52) - two_52;
    r = a - r == 0.5 ? r + 1.0 : r;
    return a < two_52 ? std::copysign(r, x) : x;
}

// The same rounding, step for step, on every lane of a GCC vector of doubles, in place.
template <class Vector>
inline void round_half_away_lanes(Vector& x) {
    using Bits = decltype(x < x);
    constexpr double two_52 = 4503599627370496.0;
    const Bits sign_bit = Bits{} | static_cast<long long>(0x8000000000000000ULL);
    const Bits sign = reinterpret_cast<Bits>(x) & sign_bit;
    const Vector a = reinterpret_cast<Vector>(reinterpret_cast<Bits>(x) & ~sign_bit);
    Vector r = (a + two_52) - two_52;
    r = a - r == 0.5 ? r + 1.0 : r;
    const Vector signed_r = reinterpret_cast<Vector>(reinterpret_cast<Bits>(r) | sign);
    x = a < two_52 ? signed_r : x;
}

// Number of multipliers c whose quantiser step q = 2^(-0.1875 (c G - offset)), with
// G = 4 log2(max |v|) + 16/3 + offset, puts the mean squared distance of |v|^0.75 q to the
// nearest integers strictly below `threshold`; an empty, silent or non-finite band fits none.
// `compressed` is scratch, resized to the band.
uint64_t count_grid_fits(std::span<const double> values, double threshold,
                         std::span<const double> multipliers, double gain_offset,
                         std::vector<double>& compressed);

namespace detail {

// The two builds count_grid_fits chooses from, with the same results: vectors of two doubles
// (any x86-64 processor), and of four (AVX2; call it only when quads_supported()).
uint64_t count_grid_fits_pairs(std::span<const double> values, double threshold,
                               std::span<const double> multipliers, double gain_offset,
                               std::vector<double>& compressed);
uint64_t count_grid_fits_quads(std::span<const double> values, double threshold,
                               std::span<const double> multipliers, double gain_offset,
                               std::vector<double>& compressed);
bool quads_supported();

}  // namespace detail

}  // namespace quorvik
