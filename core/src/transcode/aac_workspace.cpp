#include "transcode/aac_workspace.h"

#include <cmath>
#include <numbers>

namespace quorvik {

namespace {

std::vector<double> sine_window(uint64_t length) {
    std::vector<double> window(length);
    const double len = static_cast<double>(length);
    for (uint64_t i = 0; i < length; ++i) {
        window[i] = std::sin(std::numbers::pi * (static_cast<double>(i) + 0.5) / len);
    }
    return window;
}

}  // namespace

AacWindows::AacWindows()
    : only_long(sine_window(kAacLongBlock)),
      long_start(kAacLongBlock),
      long_stop(kAacLongBlock),
      short_window(sine_window(kAacShortBlock)) {
    for (uint64_t i = 0; i < kAacLongBlock; ++i) {
        if (i < 1024) {
            long_start[i] = only_long[i];
        } else if (i < 1472) {
            long_start[i] = 1.0;
        } else if (i < 1600) {
            long_start[i] = short_window[i - 1344];
        } else {
            long_start[i] = 0.0;
        }

        if (i < 448) {
            long_stop[i] = 0.0;
        } else if (i < 576) {
            long_stop[i] = short_window[i - 448];
        } else if (i < 1024) {
            long_stop[i] = 1.0;
        } else {
            long_stop[i] = only_long[i];
        }
    }
}

AacScanWorkspace::AacScanWorkspace()
    : long_mdct(kAacLongLines),
      short_mdct(kAacShortLines),
      long_input(kAacLongBlock, 0.0),
      short_input(kAacShortBlock, 0.0),
      long_spectrum(kAacLongLines, 0.0),
      short_spectra(kAacShortWindows * kAacShortLines, 0.0),
      band_values(kAacShortWindows * kAacShortLines, 0.0) {}

}  // namespace quorvik
