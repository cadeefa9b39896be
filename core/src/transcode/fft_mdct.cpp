#include "transcode/fft_mdct.h"

#include <cmath>
#include <numbers>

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
    if (n != 0) fft_.emplace(len, 1);
}

bool FftMdct::forward(std::span<const double> input, std::span<double> output) {
    if (input.size() != 2 * n_ || output.size() != n_) return false;
    if (n_ == 0) return true;
    fftw_complex* buffer = fft_->buffer(0);
    for (uint64_t m = 0; m < 2 * n_; ++m) {
        buffer[m][0] = pre_twiddle_[m].real() * input[m];
        buffer[m][1] = pre_twiddle_[m].imag() * input[m];
    }
    fft_->execute(0);
    for (uint64_t k = 0; k < n_; ++k) {
        output[k] = buffer[k][0] * post_twiddle_[k].real() - buffer[k][1] * post_twiddle_[k].imag();
    }
    return true;
}

}  // namespace quorvik
