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
    : histories_(std::max<uint64_t>(1, channels), std::array<float, history_length>{}) {}

void TruePeakMeter::process(std::span<const float> frame) {
    const float* g = coefficients().data();
    const size_t n = std::min(frame.size(), histories_.size());
    for (size_t c = 0; c < n; ++c) {
        const float x = frame[c];
        // Comparisons that are false for NaN: a NaN never raises the peak.
        float p = peak_;
        if (std::fabs(x) > p) p = std::fabs(x);
        auto& h = histories_[c];
        for (size_t k = history_length - 1; k > 0; --k) h[k] = h[k - 1];
        h[0] = x;
        // The four phases side by side, each summed over k in order: g[4k..4k+3] are the
        // taps of history entry k for phases 0 to 3.
        std::array<float, phases> y{};
        for (size_t k = 0; k < history_length; ++k) {
            for (size_t ph = 0; ph < phases; ++ph) y[ph] = y[ph] + g[phases * k + ph] * h[k];
        }
        for (const float v : y) {
            if (std::fabs(v) > p) p = std::fabs(v);
        }
        peak_ = p;
    }
}

void TruePeakMeter::flush() {
    const std::vector<float> zeros(histories_.size(), 0.0f);
    for (size_t i = 0; i < flush_frames; ++i) process(zeros);
}

}  // namespace quorvik
