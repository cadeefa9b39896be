#include "transcode/fft_mdct.h"

#include <cmath>
#include <numbers>

namespace quorvik {

FftMdctPlan::FftMdctPlan(uint64_t n) : n_(n) {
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
    if (n != 0) {
        // Planned on an array of its own: the plan then runs on every FftMdct's buffer, all of
        // them from FFTW's allocator and so aligned alike.
        const FftwBuffer<double> planning(len);
        fft_.emplace(len, planning.data());
    }
}

FftMdct::FftMdct(const FftMdctPlan& plan) : plan_(&plan) {
    if (plan.n() != 0) buffer_.emplace(2 * plan.n());
}

bool FftMdct::forward(std::span<const double> input, std::span<double> output) {
    const uint64_t n = plan_->n();
    if (input.size() != 2 * n || output.size() != n) return false;
    if (n == 0) return true;
    const std::vector<std::complex<double>>& pre_twiddle = plan_->pre_twiddle_;
    const std::vector<std::complex<double>>& post_twiddle = plan_->post_twiddle_;
    fftw_complex* buffer = buffer_->data();
    for (uint64_t m = 0; m < 2 * n; ++m) {
        buffer[m][0] = pre_twiddle[m].real() * input[m];
        buffer[m][1] = pre_twiddle[m].imag() * input[m];
    }
    plan_->fft_->execute(buffer);
    for (uint64_t k = 0; k < n; ++k) {
        output[k] = buffer[k][0] * post_twiddle[k].real() - buffer[k][1] * post_twiddle[k].imag();
    }
    return true;
}

}  // namespace quorvik
