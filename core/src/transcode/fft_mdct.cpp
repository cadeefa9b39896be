/*
 * Builds the shared MDCT plan and runs transforms on it. The plan holds the pre-twiddles, the
 * post-twiddles and one FFTW transform of 2n points. Each FftMdct multiplies its input by the
 * pre-twiddles into its own complex buffer. It then runs the plan's FFT, either in place or into a
 * second buffer, and keeps the real part of each of the first n bins times its post-twiddle. The
 * plan must exist before, and outlive, every FftMdct lent to it.
 */
#include "transcode/fft_mdct.h"

#include <cmath>
#include <numbers>

namespace quorvik {

FftMdctPlan::FftMdctPlan(uint64_t n, FftPlacement placement) : n_(n), placement_(placement) {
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
        // For example, with n = 2 and k = 0, phi = -0.5·pi·3/4 = -3pi/8.
        const double phi = (((static_cast<double>(k) + 0.5) * minus_pi) * n_plus_one) / two_n;
        post_twiddle_.emplace_back(std::cos(phi), std::sin(phi));
    }
    // For n 0 no FFT is planned, and forward returns before it would use one.
    if (n != 0) {
        // Planned on arrays of its own: the plan then runs on every FftMdct's buffers, all of
        // them from FFTW's allocator and so aligned alike.
        const FftwBuffer<double> planning_in(len);
        if (placement == FftPlacement::in_place) {
            fft_.emplace(len, planning_in.data());
        } else {
            const FftwBuffer<double> planning_out(len);
            fft_.emplace(len, planning_in.data(), planning_out.data());
        }
    }
}

FftMdct::FftMdct(const FftMdctPlan& plan) : plan_(&plan) {
    if (plan.n() == 0) return;
    input_.emplace(2 * plan.n());
    if (plan.placement() == FftPlacement::out_of_place) output_.emplace(2 * plan.n());
}

bool FftMdct::forward(std::span<const double> input, std::span<double> output) {
    const uint64_t n = plan_->n();
    // The size check comes before the n 0 case, so a non-empty span fails even when n is 0.
    if (input.size() != 2 * n || output.size() != n) return false;
    if (n == 0) return true;
    const std::vector<std::complex<double>>& pre_twiddle = plan_->pre_twiddle_;
    const std::vector<std::complex<double>>& post_twiddle = plan_->post_twiddle_;
    fftw_complex* in = input_->data();
    for (uint64_t m = 0; m < 2 * n; ++m) {
        in[m][0] = pre_twiddle[m].real() * input[m];
        in[m][1] = pre_twiddle[m].imag() * input[m];
    }
    // With an in-place plan the spectrum overwrites the pre-twiddled input, so the bins are read
    // back from the same buffer.
    fftw_complex* out = in;
    if (output_) {
        out = output_->data();
        plan_->fft_->execute(in, out);
    } else {
        plan_->fft_->execute(in);
    }
    // Only the first n of the 2n bins are used. X[k] is the real part of bin k times its
    // post-twiddle.
    for (uint64_t k = 0; k < n; ++k) {
        output[k] = out[k][0] * post_twiddle[k].real() - out[k][1] * post_twiddle[k].imag();
    }
    return true;
}

}  // namespace quorvik
