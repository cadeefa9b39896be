#include "transcode/fft_mdct.h"

#include <fftw3.h>

#include <cmath>
#include <numbers>
#include <utility>

#include "fft_planner.h"

namespace quorvik {

FftMdct::FftMdct(uint64_t n) : n_(n) {
    const uint64_t len = 2 * n;
    const double two_n = static_cast<double>(len);
    const double minus_pi = -std::numbers::pi;
    pre_twiddle_.reserve(len);
    for (uint64_t m = 0; m < len; ++m) {
        const double theta = (static_cast<double>(m) * minus_pi) / two_n;
        pre_twiddle_.emplace_back(std::cos(theta), std::sin(theta));
    }
    post_twiddle_.reserve(n);
    const double n_plus_one = static_cast<double>(n + 1);
    for (uint64_t k = 0; k < n; ++k) {
        const double phi = (((static_cast<double>(k) + 0.5) * minus_pi) * n_plus_one) / two_n;
        post_twiddle_.emplace_back(std::cos(phi), std::sin(phi));
    }
    if (n == 0) return;
    fftw_complex* buffer = fftw_alloc_complex(len);
    if (buffer == nullptr) throw std::bad_alloc();
    for (uint64_t i = 0; i < len; ++i) buffer[i][0] = buffer[i][1] = 0.0;
    buffer_ = &buffer[0][0];
    ensure_fftw_thread_safe();
    fft_ = fftw_plan_dft_1d(static_cast<int>(len), buffer, buffer, FFTW_FORWARD, FFTW_ESTIMATE);
    if (fft_ == nullptr) {
        release();
        throw std::bad_alloc();
    }
}

FftMdct::~FftMdct() { release(); }

FftMdct::FftMdct(FftMdct&& other) noexcept
    : pre_twiddle_(std::move(other.pre_twiddle_)),
      post_twiddle_(std::move(other.post_twiddle_)),
      buffer_(std::exchange(other.buffer_, nullptr)),
      fft_(std::exchange(other.fft_, nullptr)),
      n_(std::exchange(other.n_, 0)) {}

FftMdct& FftMdct::operator=(FftMdct&& other) noexcept {
    if (this != &other) {
        release();
        pre_twiddle_ = std::move(other.pre_twiddle_);
        post_twiddle_ = std::move(other.post_twiddle_);
        buffer_ = std::exchange(other.buffer_, nullptr);
        fft_ = std::exchange(other.fft_, nullptr);
        n_ = std::exchange(other.n_, 0);
    }
    return *this;
}

void FftMdct::release() {
    if (fft_ != nullptr) {
        fftw_destroy_plan(fft_);
        fft_ = nullptr;
    }
    if (buffer_ != nullptr) {
        fftw_free(buffer_);
        buffer_ = nullptr;
    }
}

bool FftMdct::forward(std::span<const double> input, std::span<double> output) {
    if (input.size() != 2 * n_ || output.size() != n_) return false;
    if (n_ == 0) return true;
    auto* buffer = reinterpret_cast<fftw_complex*>(buffer_);
    for (uint64_t m = 0; m < 2 * n_; ++m) {
        buffer[m][0] = pre_twiddle_[m].real() * input[m];
        buffer[m][1] = pre_twiddle_[m].imag() * input[m];
    }
    fftw_execute_dft(fft_, buffer, buffer);
    for (uint64_t k = 0; k < n_; ++k) {
        output[k] = buffer[k][0] * post_twiddle_[k].real() - buffer[k][1] * post_twiddle_[k].imag();
    }
    return true;
}

}  // namespace quorvik
