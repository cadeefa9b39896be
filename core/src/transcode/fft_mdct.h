#pragma once
// MDCT of 2n windowed samples, unscaled, by one complex FFT of 2n points:
//   X[k] = sum_{m=0}^{2n-1} x[m] cos((pi / n) (m + 1/2 + n/2) (k + 1/2)),  k = 0 .. n-1.
// Everything is prepared at construction, so `forward` never allocates; one instance per thread.

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fftw_dft.h"

namespace quorvik {

class FftMdct {
  public:
    // A failed FFTW allocation or plan throws std::bad_alloc.
    explicit FftMdct(uint64_t n);

    // Writes the n coefficients of the 2n (already windowed) input values into `output`.
    // Returns false and touches nothing when the input does not hold exactly 2n values or the
    // output not exactly n.
    bool forward(std::span<const double> input, std::span<double> output);

    uint64_t n() const { return n_; }

  private:
    std::vector<std::complex<double>> pre_twiddle_;   // exp(-i pi m / (2n)), m < 2n
    std::vector<std::complex<double>> post_twiddle_;  // exp(-i pi (k + 1/2)(n + 1) / (2n)), k < n
    std::optional<FftwDft<double>> fft_;  // in-place forward FFT of length 2n; none for n 0
    uint64_t n_ = 0;
};

}  // namespace quorvik
