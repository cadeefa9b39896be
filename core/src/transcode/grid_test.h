#pragma once
// The per-band quantiser-grid test shared by the AAC and MP3 scan workers: do the band's values,
// compressed by the codec's power law |x|^0.75, sit on an integer grid for a gain derived from
// the band's peak and a multiplier?

#include <cstdint>
#include <span>
#include <vector>

namespace quorvik {

// Global-gain offsets of the two codecs' step formulas.
inline constexpr double kAacGainOffset = 60.0;
inline constexpr double kMp3GainOffset = 80.0;

// Number of multipliers c for which the band fits: with m = max |v|, G = 4 log2(m) + 16/3 +
// offset and step q = 2^(-0.1875 (c G - offset)), the mean squared distance of |v|^0.75 q to
// the nearest integers is strictly below `threshold`. A band with a non-finite value, m <= 0,
// or no values fits none; a multiplier with a non-finite q or m^0.75 q < 0.5 does not fit.
// `compressed` is working storage (it grows to the band's size and is reused).
uint64_t count_grid_fits(std::span<const double> values, double threshold,
                         std::span<const double> multipliers, double gain_offset,
                         std::vector<double>& compressed);

}  // namespace quorvik
