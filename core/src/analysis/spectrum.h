#pragma once
// Averaged power spectrum of the mono downmix in 8192-sample Hann-windowed blocks, and the
// audio bandwidth read from it: the highest frequency of the smoothed spectrum still above
// -90 dB relative to the strongest bin.

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/fftw_dft.h"

namespace quorvik {

class SpectrumAnalyzer {
  public:
    static constexpr size_t block_size = 8192;
    static constexpr size_t bins = block_size / 2 + 1;

    // Computes the window and plans the FFT; a failed FFTW allocation or plan throws
    // std::bad_alloc.
    SpectrumAnalyzer();

    // Appends one mono sample; a full block is analysed and emptied.
    void push(float mono);
    // The last block: a stream that filled no block is analysed as one zero-padded block;
    // otherwise the incomplete tail is dropped.
    void finish_last_block();

    // Level of each bin in dB relative to the strongest bin, floored at -240 dB; minus
    // infinity everywhere when no block was analysed.
    std::vector<float> spectrum_db() const;

    uint64_t blocks() const { return blocks_; }
    const std::vector<double>& power_sums() const { return power_sums_; }
    const std::vector<float>& window() const { return window_; }

  private:
    void analyse_block();

    std::vector<float> window_;
    // The 8192-point transform of the windowed block, out of place: in place, FFTW would copy
    // it through a 66 KB buffer taken from the heap on every block, and the out-of-place plan
    // runs the same codelets on the same values without one.
    FftwBuffer<float> block_;
    FftwBuffer<float> transform_;
    FftwPlan<float> fft_;
    std::vector<double> power_sums_;
    std::vector<float> mono_block_;
    uint64_t blocks_ = 0;
};

struct Bandwidth {
    double hz = 0.0;
    double fraction = 0.0;
};

// Bandwidth of a finished spectrum at the given rate.
Bandwidth measure_bandwidth(std::span<const float> spectrum_db, uint32_t sample_rate);

// Moving average over 11 bins (fewer at the ends) of the finite values; a bin whose window
// holds no finite value keeps its own value.
std::vector<float> smooth_spectrum_db(std::span<const float> values);

}  // namespace quorvik
