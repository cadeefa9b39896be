#pragma once
// MDCT of 2n windowed samples, unscaled, by one complex FFT of 2n points:
//   X[k] = sum_{m=0}^{2n-1} x[m] cos((pi / n) (m + 1/2 + n/2) (k + 1/2)),  k = 0 .. n-1.
// What never changes (twiddles and the FFT plan) is an FftMdctPlan, made once and shared
// read-only; each FftMdct adds the work buffers of one thread, so `forward` allocates nothing
// itself. An in-place FFT of some lengths still takes a scratch buffer inside FFTW on every
// call (see FftPlacement); a plan made out of place gives its transforms a second buffer.

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "foundation/fftw_dft.h"

namespace quorvik {

class FftMdctPlan {
  public:
    // The only step that enters FFTW's planner. A failed FFTW allocation or plan throws
    // std::bad_alloc.
    explicit FftMdctPlan(uint64_t n, FftPlacement placement = FftPlacement::in_place);

    uint64_t n() const { return n_; }
    FftPlacement placement() const { return placement_; }

  private:
    friend class FftMdct;

    std::vector<std::complex<double>> pre_twiddle_;   // exp(-i pi m / (2n)), m < 2n
    std::vector<std::complex<double>> post_twiddle_;  // exp(-i pi (k + 1/2)(n + 1) / (2n)), k < n
    std::optional<FftwPlan<double>> fft_;             // forward FFT of length 2n; none for n 0
    uint64_t n_ = 0;
    FftPlacement placement_;
};

class FftMdct {
  public:
    // A transform on `plan`, which must outlive it, with work buffers of its own. It does not
    // plan; a failed allocation of a buffer throws std::bad_alloc.
    explicit FftMdct(const FftMdctPlan& plan);

    // Writes the n coefficients of the 2n (already windowed) input values into `output`.
    // Returns false and touches nothing when the input does not hold exactly 2n values or the
    // output not exactly n.
    bool forward(std::span<const double> input, std::span<double> output);

    uint64_t n() const { return plan_->n(); }

  private:
    const FftMdctPlan* plan_;
    std::optional<FftwBuffer<double>> input_;   // 2n values; none for n 0
    std::optional<FftwBuffer<double>> output_;  // 2n values, for an out-of-place plan only
};

// The plans of a codec scan's long-block and short-block transforms. A scan makes them once,
// before its threads start, so that no scan thread enters FFTW's planner, and lends them to
// every worker's workspace.
struct ScanMdctPlans {
    FftMdctPlan long_mdct;
    FftMdctPlan short_mdct;
};

}  // namespace quorvik
