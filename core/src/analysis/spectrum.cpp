/*
 * Mono samples are gathered into non-overlapping 8192-sample blocks. Each full block is windowed
 * and transformed, and its per-bin power is added to running sums, so spectrum_db can report each
 * bin's RMS amplitude relative to the loudest bin. finish_last_block must follow the last push so
 * that a stream shorter than one block still yields a spectrum. measure_bandwidth then smooths
 * that dB spectrum and takes the highest bin still above -90 dB.
 */
#include "analysis/spectrum.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/finite_mean.h"

namespace quorvik {
namespace {

constexpr float pi_f = 3.1415927f;
constexpr double bandwidth_floor_db = -90.0;
constexpr size_t smoothing_radius = 5;

}  // namespace

SpectrumAnalyzer::SpectrumAnalyzer()
    : window_(block_size),
      block_(block_size),
      transform_(block_size),
      fft_(block_size, block_.data(), transform_.data()),
      power_sums_(bins, 0.0) {
    // Symmetric Hann window of 8192 points: sin²(n·π / 8191), in f32.
    for (size_t n = 0; n < block_size; ++n) {
        const float s = std::sin(static_cast<float>(n) * pi_f / 8191.0f);
        window_[n] = s * s;
    }
    mono_block_.reserve(block_size);
}

void SpectrumAnalyzer::push(float mono) {
    mono_block_.push_back(mono);
    // Blocks do not overlap: the buffer is analysed exactly when it reaches 8192 samples and then
    // cleared, so each sample enters only one block.
    if (mono_block_.size() == block_size) {
        analyse_block();
        mono_block_.clear();
    }
}

void SpectrumAnalyzer::analyse_block() {
    const size_t length = std::min(mono_block_.size(), window_.size());
    fftwf_complex* block = block_.data();
    for (size_t i = 0; i < length; ++i) {
        block[i][0] = mono_block_[i] * window_[i];
        block[i][1] = 0.0f;
    }
    fftwf_complex* spectrum = transform_.data();
    fft_.execute(block, spectrum);
    // Only bins 0..4096 are summed; for an input whose imaginary parts are all zero, the upper
    // half of the transform mirrors them.
    const size_t n = std::min(length, power_sums_.size());
    for (size_t k = 0; k < n; ++k) {
        const double re = spectrum[k][0];
        const double im = spectrum[k][1];
        power_sums_[k] += re * re + im * im;
    }
    ++blocks_;
}

void SpectrumAnalyzer::finish_last_block() {
    // Runs only when no full block was analysed, so a stream that filled at least one block drops
    // its tail. Padding with zeros to 8192 keeps the block the length of the window and transform.
    if (blocks_ != 0 || mono_block_.empty()) return;
    mono_block_.resize(block_size, 0.0f);
    analyse_block();
    mono_block_.clear();
}

std::vector<float> SpectrumAnalyzer::spectrum_db() const {
    const size_t n = power_sums_.size();
    if (blocks_ == 0) return std::vector<float>(n, -std::numeric_limits<float>::infinity());
    std::vector<double> amplitude(n);
    const double count = static_cast<double>(blocks_);
    double reference = 0.0;
    for (size_t k = 0; k < n; ++k) {
        // Mean power over the blocks, then its root: the RMS amplitude of the bin.
        amplitude[k] = std::sqrt(power_sums_[k] / count);
        reference = std::fmax(reference, amplitude[k]);  // NaN skipped
    }
    // A silent spectrum leaves the reference at 0; the 1e-30 floor keeps the division below
    // finite.
    reference = std::max(reference, 1e-30);
    std::vector<float> db(n);
    for (size_t k = 0; k < n; ++k) {
        db[k] = static_cast<float>(20.0 * std::log10(std::fmax(amplitude[k] / reference, 1e-12)));
    }
    return db;
}

Bandwidth measure_bandwidth(std::span<const float> spectrum_db, uint32_t sample_rate) {
    const double nyquist = 0.5 * static_cast<double>(sample_rate);
    // With a zero rate, nyquist is 0 and the result is {0, 1}.
    if (spectrum_db.size() < 8 || sample_rate == 0) return {nyquist, 1.0};
    const std::vector<float> smooth = smooth_spectrum_db(spectrum_db);
    size_t edge = 0;
    for (size_t i = smooth.size(); i-- > 0;) {
        if (smooth[i] > bandwidth_floor_db) {
            edge = i;
            break;
        }
    }
    // 0x1p-13 is 1/8192, the bin spacing relative to the rate: at 44100 Hz an edge of 3000 gives
    // about 16149.9 Hz, a fraction of 0.7324; when no bin clears -90 dB the edge stays 0 and so
    // does the result.
    const double hz =
        std::min(0x1p-13 * static_cast<double>(sample_rate) * static_cast<double>(edge), nyquist);
    return {hz, hz / nyquist};
}

std::vector<float> smooth_spectrum_db(std::span<const float> values) {
    const size_t n = values.size();
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        // The window is clamped at both ends: bin 0 averages bins 0..5, six values instead of
        // eleven.
        const size_t lo = i >= smoothing_radius ? i - smoothing_radius : 0;
        const size_t hi = std::min(n - 1, i + smoothing_radius);
        out[i] = finite_mean(values.subspan(lo, hi - lo + 1)).value_or(values[i]);
    }
    return out;
}

}  // namespace quorvik
