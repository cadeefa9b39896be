/*
 * Builds the AAC window shapes and each worker's buffers. The start and stop windows are pieced
 * from the long sine window, flat ones, zeros and one half of the short sine window each; the
 * workspace takes its transforms from shared plans and sizes every buffer once.
 */
#include "transcode/aac_workspace.h"

#include <cmath>
#include <numbers>

namespace quorvik {

namespace {

std::vector<double> sine_window(uint64_t length) {
    std::vector<double> window(length);
    const double len = static_cast<double>(length);
    for (uint64_t i = 0; i < length; ++i) {
        // Sine window sin(π(i + 0.5)/N): for N = 256, i = 0 gives sin(π/512) ≈ 0.0061, and the
        // shape is symmetric about the middle.
        window[i] = std::sin(std::numbers::pi * (static_cast<double>(i) + 0.5) / len);
    }
    return window;
}

}  // namespace

AacWindows::AacWindows()
    : only_long(sine_window(aac_long_block)),
      long_start(aac_long_block),
      long_stop(aac_long_block),
      short_window(sine_window(aac_short_block)) {
    for (uint64_t i = 0; i < aac_long_block; ++i) {
        if (i < 1024) {
            long_start[i] = only_long[i];
        } else if (i < 1472) {
            long_start[i] = 1.0;
        } else if (i < 1600) {
            // Samples 1472 to 1599 take short_window[128..255], its falling half.
            long_start[i] = short_window[i - 1344];
        } else {
            long_start[i] = 0.0;
        }

        if (i < 448) {
            long_stop[i] = 0.0;
        } else if (i < 576) {
            // Samples 448 to 575 take short_window[0..127], its rising half.
            long_stop[i] = short_window[i - 448];
        } else if (i < 1024) {
            long_stop[i] = 1.0;
        } else {
            long_stop[i] = only_long[i];
        }
    }
}

ScanMdctPlans aac_mdct_plans() {
    return {FftMdctPlan(aac_long_lines, FftPlacement::out_of_place), FftMdctPlan(aac_short_lines)};
}

AacScanWorkspace::AacScanWorkspace(const ScanMdctPlans& plans)
    : long_mdct(plans.long_mdct),
      short_mdct(plans.short_mdct),
      long_input(aac_long_block, 0.0),
      short_input(aac_short_block, 0.0),
      long_spectrum(aac_long_lines, 0.0),
      short_spectra(aac_short_windows * aac_short_lines, 0.0),
      band_values(aac_short_windows * aac_short_lines, 0.0) {}

}  // namespace quorvik
