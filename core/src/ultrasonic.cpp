/*
 * Compares mean dB levels of two bands of a spectrum. The band from 36 kHz to the lower of 92% of
 * Nyquist and 75 kHz must average above -75 dB and lie at least 15 dB above the 22-30 kHz band.
 */
#include "ultrasonic.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "analysis/finite_mean.h"

namespace quorvik {

bool detect_dsd_ultrasonic_rise(std::span<const float> spectrum_db, uint32_t sample_rate) {
    const size_t n = spectrum_db.size();
    if (sample_rate < 96000 || n < 16) return false;
    // The n bins span 0 Hz to Nyquist inclusive, so 96 kHz with 1025 bins gives 46.875 Hz per bin.
    const double bin_hz = static_cast<double>(sample_rate) / (2.0 * static_cast<double>(n - 1));
    const auto bin = [bin_hz](double hz) { return static_cast<size_t>(hz / bin_hz); };

    const size_t a_lo = bin(22000.0);
    const size_t a_hi = std::min(bin(30000.0), n - 1);
    const size_t b_lo = bin(36000.0);
    const size_t b_hi =
        std::min(bin(std::min(static_cast<double>(sample_rate) * 0.5 * 0.92, 75000.0)), n - 1);
    // Each band needs at least five bins (hi - lo + 1 >= 5).
    if (a_hi <= a_lo + 3 || b_hi <= b_lo + 3) return false;

    const auto a = finite_mean(spectrum_db.subspan(a_lo, a_hi - a_lo + 1));
    const auto b = finite_mean(spectrum_db.subspan(b_lo, b_hi - b_lo + 1));
    if (!a || !b) return false;
    return *b > -75.0f && *b - *a >= 15.0f;
}

}  // namespace quorvik
