#pragma once
// Scale-factor bands, band thresholds and gain multipliers: what a search side puts into its
// GridScanConfig.

#include <cstdint>
#include <span>
#include <vector>

#include "transcode/lattice_records.h"

namespace quorvik {

// Long-window bands of AAC at 32000, 44100 or 48000 Hz (49 pairs at 44.1 and 48 kHz, 51 at
// 32 kHz, the last ending at 1024); empty for any other rate.
std::vector<BandPair> aac_long_bands(uint32_t sample_rate);
// The 14 short-window bands of AAC, shared by 32, 44.1 and 48 kHz, the last ending at 128.
std::vector<BandPair> aac_short_bands();
// Layer III long-block bands 0 to 20 (21 pairs; the band from 21 to line 576 is left out);
// empty for a rate other than 32000, 44100 or 48000 Hz.
std::vector<BandPair> mp3_long_bands(uint32_t sample_rate);
// Layer III short-block bands 0 to 11 of one window (12 pairs; the band from 12 to line 192 is
// left out); empty for another rate.
std::vector<BandPair> mp3_short_bands(uint32_t sample_rate);

// Grid threshold of each width, element by element; a width of 0 gives 0.0. Rounding errors
// uniform on [-0.5, 0.5] have squared error mean 1/12 and variance 1/180; the threshold is the
// normal mean over w lines whose probability exceeds that of 0 by 0.01.
std::vector<double> band_thresholds(std::span<const uint64_t> widths);

// n values from a with step (b - a) / (n - 1): element i = i * step + a. n = 1 gives [a].
std::vector<double> linspace(double a, double b, uint64_t n);

// The AAC side's configuration: AAC bands of the rate, short thresholds for the eight short
// windows of a frame, multipliers 0.3 to 0.7 (8 values).
GridScanConfig aac_grid_config(uint32_t sample_rate);
// The MP3 side's configuration: layer III bands of the rate, short thresholds for the three
// short windows of a granule, multipliers from the parameter set.
GridScanConfig mp3_grid_config(uint32_t sample_rate, const LatticeSearchParams& params);

namespace detail {

// erf through the rational Chebyshev fit of erfc (Numerical Recipes' erfcc).
double grid_erf(double z);
// Inverse of grid_erf: 64 bisection steps on [-6, 6], then up to four Newton steps;
// h <= -1 gives -inf, h >= 1 gives +inf, h == 0 gives 0.
double grid_erfinv(double h);

}  // namespace detail

}  // namespace quorvik
