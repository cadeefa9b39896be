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
        const double window =
            0.42 - 0.5 * std::cos(2.0 * pi * nd / 47.0) + 0.08 * std::cos(4.0 * pi * nd / 47.0);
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
    : lines_(std::max<uint64_t>(1, channels) * line_length, 0.0f),
      collected_(std::max<uint64_t>(1, channels), 0) {}

void TruePeakMeter::process(std::span<const float> frame) {
    const size_t n = std::min(frame.size(), collected_.size());
    for (size_t c = 0; c < n; ++c) {
        lines_[c * line_length + history_length - 1 + collected_[c]] = frame[c];
        if (++collected_[c] == block_frames) settle(c);
    }
}

namespace {

using Lanes = float __attribute__((vector_size(16)));
using Bits = uint32_t __attribute__((vector_size(16)));

Lanes load(const float* p) {
    Lanes v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

Lanes magnitude(Lanes v) {
    return reinterpret_cast<Lanes>(reinterpret_cast<Bits>(v) &
                                   Bits{0x7fffffffu, 0x7fffffffu, 0x7fffffffu, 0x7fffffffu});
}

// Comparisons that are false for NaN: a NaN never raises a lane.
Lanes raise(Lanes p, Lanes v) { return v > p ? v : p; }

}  // namespace

void TruePeakMeter::settle(size_t c) {
    const size_t count = collected_[c];
    if (count == 0) return;
    const float* g = coefficients().data();
    float* line = &lines_[c * line_length];
    // x + i - k points at history entry k of sample i; x - 11 to x - 1 hold the older samples.
    const float* x = line + (history_length - 1);
    size_t i = 0;
    // Four consecutive samples side by side, one lane each; every lane sums its phases over
    // k in order, exactly as one sample alone does.
    Lanes pv = {peak_, peak_, peak_, peak_};
    for (; i + 4 <= count; i += 4) {
        Lanes y0 = {}, y1 = {}, y2 = {}, y3 = {};
        for (size_t k = 0; k < history_length; ++k) {
            const Lanes h = load(x + i - k);
            y0 = y0 + g[phases * k] * h;
            y1 = y1 + g[phases * k + 1] * h;
            y2 = y2 + g[phases * k + 2] * h;
            y3 = y3 + g[phases * k + 3] * h;
        }
        pv = raise(pv, magnitude(load(x + i)));
        pv = raise(pv, magnitude(y0));
        pv = raise(pv, magnitude(y1));
        pv = raise(pv, magnitude(y2));
        pv = raise(pv, magnitude(y3));
    }
    // The largest of the values seen, taken in any order: each comparison only keeps the
    // larger magnitude, and NaN never wins one.
    float p = peak_;
    for (size_t lane = 0; lane < 4; ++lane) {
        if (pv[lane] > p) p = pv[lane];
    }
    for (; i < count; ++i) {
        // Stepped back from the sample itself: the unsigned i - k would wrap for i < k.
        const float* sample = x + i;
        if (std::fabs(*sample) > p) p = std::fabs(*sample);
        std::array<float, phases> y{};
        for (size_t k = 0; k < history_length; ++k) {
            const float h = *(sample - k);
            for (size_t ph = 0; ph < phases; ++ph) y[ph] = y[ph] + g[phases * k + ph] * h;
        }
        for (const float v : y) {
            if (std::fabs(v) > p) p = std::fabs(v);
        }
    }
    peak_ = p;
    // The newest 11 samples become the older samples of the next collection.
    std::copy(line + count, line + count + (history_length - 1), line);
    collected_[c] = 0;
}

float TruePeakMeter::peak() {
    for (size_t c = 0; c < collected_.size(); ++c) settle(c);
    return peak_;
}

void TruePeakMeter::flush() {
    const std::vector<float> zeros(collected_.size(), 0.0f);
    for (size_t i = 0; i < flush_frames; ++i) process(zeros);
}

}  // namespace quorvik
