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

// The nearest integer to x, halves away from zero: the same double as std::round(x) for every
// x (signed zeros, infinities and NaN included), in the default round-to-nearest mode. Written
// out so that the grid test's lanes compile to vector code instead of one library call each.
// Below 2^52, adding and removing 2^52 rounds |x| to the nearest integer with ties to even
// (the spacing of doubles in [2^52, 2^53) is 1); the only disagreement with halves away from
// zero is a tie that went down, where |x| - r is exactly 0.5 (both lie within 0.5 of each
// other, so the difference is exact). From 2^52 up every double is an integer.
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

// Number of multipliers c for which the band fits: with m = max |v|, G = 4 log2(m) + 16/3 +
// offset and step q = 2^(-0.1875 (c G - offset)), the mean squared distance of |v|^0.75 q to
// the nearest integers is strictly below `threshold`. A band with a non-finite value, m <= 0,
// or no values fits none; a multiplier with a non-finite q or m^0.75 q < 0.5 does not fit.
// `compressed` is working storage: it is resized to the band's size and holds |v|^0.75 of the
// values the test had to reach (the test stops once no multiplier can fit any more).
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
