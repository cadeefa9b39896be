#include "analysis/true_peak.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvik {
namespace {

std::array<float, TruePeakMeter::taps> make_coefficients() {
    constexpr size_t n_taps = TruePeakMeter::taps;
    constexpr double pi = std::numbers::pi;
    std::array<double, n_taps> h{};
    double sum = 0.0;
    for (size_t n = 0; n < n_taps; ++n) {
        const double nd = static_cast<double>(n);
        const double t = (nd - 23.5) / 4.0;
        const double sinc = std::sin(pi * t) / (pi * t);
        const double window = 0.42 - 0.5 * std::cos(2.0 * pi * nd / 47.0) +
                              0.08 * std::cos(4.0 * pi * nd / 47.0);
        h[n] = sinc * window;
    }
    for (const double v : h) sum += v;
    std::array<float, n_taps> g{};
    for (size_t n = 0; n < n_taps; ++n) g[n] = static_cast<float>(4.0 * h[n] / sum);
    return g;
}

}  // namespace

const std::array<float, TruePeakMeter::taps>& TruePeakMeter::coefficients() {
    static const std::array<float, taps> g = make_coefficients();
    return g;
}

TruePeakMeter::TruePeakMeter(uint64_t channels)
    : histories_(std::max<uint64_t>(1, channels), std::array<float, history_length>{}) {
    const auto& g = coefficients();
    for (size_t p = 0; p < phases; ++p) {
        for (size_t k = 0; k < history_length; ++k) phase_taps_[p][k] = g[phases * k + p];
    }
}

void TruePeakMeter::process(std::span<const float> frame) {
    const size_t n = std::min(frame.size(), histories_.size());
    for (size_t c = 0; c < n; ++c) {
        const float x = frame[c];
        float p = std::fmax(peak_, std::fabs(x));
        auto& h = histories_[c];
        for (size_t k = history_length - 1; k > 0; --k) h[k] = h[k - 1];
        h[0] = x;
        for (size_t ph = 0; ph < phases; ++ph) {
            float y = 0.0f;
            for (size_t k = 0; k < history_length; ++k) y += phase_taps_[ph][k] * h[k];
            p = std::fmax(p, std::fabs(y));  // NaN values are passed over
        }
        peak_ = p;
    }
}

void TruePeakMeter::flush() {
    const std::vector<float> zeros(histories_.size(), 0.0f);
    for (size_t i = 0; i < flush_frames; ++i) process(zeros);
}

}  // namespace quorvik
