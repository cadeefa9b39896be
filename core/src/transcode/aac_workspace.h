#pragma once
// Per-call state of the AAC scan worker: the sine windows of the AAC window sequences
// (window_shape 0, ISO/IEC 13818-7), transforms and buffers sized once for their largest use, so
// the scan loops allocate nothing (only `compressed` grows, to the largest band seen).

#include <cstdint>
#include <vector>

#include "transcode/fft_mdct.h"

namespace quorvik {

inline constexpr uint64_t aac_long_block = 2048;  // samples of one long block
inline constexpr uint64_t aac_long_lines = 1024;
inline constexpr uint64_t aac_short_block = 256;  // samples of one short block
inline constexpr uint64_t aac_short_lines = 128;
inline constexpr uint64_t aac_short_windows = 8;  // short blocks of an EIGHT_SHORT_SEQUENCE
inline constexpr uint64_t aac_short_start = 448;  // first short block within the frame's 2048

struct AacWindows {
    AacWindows();

    std::vector<double> only_long;     // ONLY_LONG_SEQUENCE
    std::vector<double> long_start;    // LONG_START_SEQUENCE
    std::vector<double> long_stop;     // LONG_STOP_SEQUENCE
    std::vector<double> short_window;  // each window of EIGHT_SHORT_SEQUENCE
};

// The plans of the worker's 1024-line and 128-line transforms. The 2048-point FFT runs out of
// place: in place, FFTW copies it through a 66 KB buffer that it takes from the heap and frees
// on every call, and the out-of-place plan runs the same codelets on the same values without
// one, so the coefficients keep every bit. A failed FFTW allocation or plan throws
// std::bad_alloc.
ScanMdctPlans aac_mdct_plans();

struct AacScanWorkspace {
    // Transforms on `plans`, which must outlive the workspace.
    explicit AacScanWorkspace(const ScanMdctPlans& plans);

    FftMdct long_mdct;
    FftMdct short_mdct;
    std::vector<double> long_input;     // samples times the long window
    std::vector<double> short_input;    // samples times the short window
    std::vector<double> long_spectrum;  // long MDCT coefficients
    std::vector<double> short_spectra;  // window w at lines 128 w .. 128 w + 127
    std::vector<double> band_values;    // one short band gathered from the eight windows
    std::vector<double> compressed;     // |x|^0.75 of the band under test
};

}  // namespace quorvik
