#pragma once
// Correlation of the two channels of a stereo stream over time, overall and in four frequency
// bands, from overlapping FFT frames: per band the running figure, the lowest frame with its
// time, and the share of frames at -0.5 or below.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/measurements.h"
#include "foundation/fftw_dft.h"

namespace quorvik {

// Running statistics of one band.
struct BandCorrelation {
    uint64_t measured = 0;  // 1 once a frame was measured; the next five fields mean nothing before
    double min_time_s = 0.0;
    double share_le_minus_half = 0.0;
    uint64_t frames = 0;
    float correlation = 0.0f;
    float min_correlation = 0.0f;
    double sum_pl = 0.0;
    double sum_pr = 0.0;
    double sum_cross = 0.0;
    uint64_t count_le_minus_half = 0;

    BandPhaseStats stats() const {
        return {measured, min_time_s, share_le_minus_half, frames, correlation, min_correlation};
    }

    // Adds one frame's band powers (left, right, cross) of the frame starting at `t_s` seconds;
    // a frame without more than 1e-6 of finite power in both channels is skipped.
    void add_frame(double pl, double pr, double x, double t_s);
};

// Of two values, the one of least magnitude, +v before -v on a tie: the reference a frame's
// samples are taken relative to before its mean is removed.
float least_magnitude(float kept, float v);

class PhaseAnalyzer {
  public:
    // Band 0 spans 20 Hz to 20 kHz; bands 1 to 4 split it at 200, 2000 and 6000 Hz.
    static constexpr size_t band_count = 5;

    // `sample_rate` 8000 to 768000 Hz. Plans the FFT and computes window and scale; a failed
    // FFTW allocation or plan throws std::bad_alloc.
    explicit PhaseAnalyzer(uint32_t sample_rate);

    // FFT length for a rate: the smallest power of two of at least a fifth of a second.
    static uint64_t fft_length(uint32_t sample_rate);

    // Adds one (left, right) pair. A frame of another width than 2, or with a value that is not
    // finite, ends the analysis for the rest of the stream.
    void push_frame(std::span<const float> frame);

    // The summary, absent when the analyzer was invalidated or no band was ever measured.
    std::optional<PhaseSummary> finish() const;

    bool valid() const { return valid_; }
    uint64_t fft_len() const { return n_; }
    const BandCorrelation& band(size_t b) const { return bands_[b]; }

  private:
    // The two buffers of the N-point transform.
    static constexpr size_t left_buffer = 0;
    static constexpr size_t right_buffer = 1;

    void analyse_frame();

    uint64_t n_;
    uint32_t sample_rate_;
    double scale_ = 0.0;
    std::array<BandCorrelation, band_count> bands_{};
    // Bins counted in bands 1 to 4: bins first_bin_[b - 1] up to but excluding first_bin_[b].
    std::array<uint64_t, band_count> first_bin_{};
    std::vector<double> window_;
    std::vector<float> left_;  // pending pairs, oldest first
    std::vector<float> right_;
    uint64_t pending_ = 0;
    uint64_t frame_index_ = 0;
    // The N-point f64 transform, computed in place in the left and then the right buffer.
    FftwDft<double> fft_;
    bool valid_ = true;
};

}  // namespace quorvik
