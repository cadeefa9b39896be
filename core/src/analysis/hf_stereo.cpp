#include "analysis/hf_stereo.h"

#include <algorithm>
#include <cmath>

namespace quorvik {

namespace {

// Twice the Q of each pole pair of an 8th-order Butterworth filter.
constexpr std::array<double, 4> section_divisors = {1.019591158, 1.202689774, 1.799952448,
                                                    5.125830896};
constexpr double two_pi = 6.283185307179586;

constexpr double high_band_low_hz = 6000.0;
constexpr double high_band_high_hz = 20000.0;
constexpr double middle_band_low_hz = 1500.0;
constexpr double middle_band_high_hz = 5000.0;

// A window counts only when the mid signal of both bands exceeds this RMS.
constexpr double min_mid_rms = 0.001;
constexpr double ratio_floor = 1e-12;
constexpr double high_ratio_max_db = -20.0;
constexpr double mid_ratio_min_db = -12.0;
constexpr double ratio_gap_min_db = 12.0;
constexpr double flagged_share = 0.7;

ButterworthCascade make_cascade(double corner_hz, uint32_t sample_rate, bool high_pass) {
    const double w = corner_hz * two_pi / static_cast<double>(sample_rate);
    const double s = std::sin(w);
    const double c = std::cos(w);
    ButterworthCascade cascade;
    for (size_t i = 0; i < cascade.sections.size(); ++i) {
        Biquad& q = cascade.sections[i];
        const double alpha = s / section_divisors[i];
        const double a0 = 1.0 + alpha;
        q.a1 = -2.0 * c / a0;
        q.a2 = (1.0 - alpha) / a0;
        q.high_pass_form = high_pass;
        if (high_pass) {
            q.b0 = (1.0 + c) / (2.0 * a0);
            q.b2 = q.b0;
            q.b1 = -2.0 * q.b0;
        } else {
            q.b0 = (1.0 - c) / (2.0 * a0);
            q.b2 = q.b0;
            q.b1 = 2.0 * q.b0;
        }
    }
    return cascade;
}

double ratio_db(double side, double mid) {
    return 10.0 * std::log10(std::max(side / mid, ratio_floor));
}

bool is_suspicious(double high_db, double mid_db) {
    return high_db <= high_ratio_max_db && mid_db >= mid_ratio_min_db &&
           mid_db - high_db >= ratio_gap_min_db;
}

}  // namespace

ButterworthCascade ButterworthCascade::high_pass(double corner_hz, uint32_t sample_rate) {
    return make_cascade(corner_hz, sample_rate, true);
}

ButterworthCascade ButterworthCascade::low_pass(double corner_hz, uint32_t sample_rate) {
    return make_cascade(corner_hz, sample_rate, false);
}

BandFilter::BandFilter(double low_hz, double high_hz, uint32_t sample_rate)
    : high_pass(ButterworthCascade::high_pass(low_hz, sample_rate)) {
    if (static_cast<double>(sample_rate) / 2.0 > high_hz) {
        low_pass = ButterworthCascade::low_pass(high_hz, sample_rate);
    }
}

StereoBandFilter::StereoBandFilter(const BandFilter& filter) {
    size_t n = 0;
    auto add = [&](const ButterworthCascade& cascade) {
        for (const Biquad& q : cascade.sections) {
            sections_[n++] = Section{q.b0, q.b1, q.b2, q.a1, q.a2};
        }
    };
    add(filter.high_pass);
    if (filter.low_pass) add(*filter.low_pass);
    section_count_ = n;
}

HfStereoAnalyzer::HfStereoAnalyzer(uint32_t sample_rate)
    : window_len_(std::max<uint64_t>(
          1, static_cast<uint64_t>(std::round(0.5 * static_cast<double>(sample_rate))))),
      filters_{BandFilter(high_band_low_hz, high_band_high_hz, sample_rate),
               BandFilter(middle_band_low_hz, middle_band_high_hz, sample_rate)},
      stereo_filters_{StereoBandFilter(filters_[0]), StereoBandFilter(filters_[1])} {}

void HfStereoAnalyzer::push_frame(std::span<const float> frame) {
    if (state_ != State::Active) return;
    if (frame.size() != 2 || !std::isfinite(frame[0]) || !std::isfinite(frame[1])) {
        state_ = State::Invalidated;
        return;
    }
    const double left = static_cast<double>(frame[0]);
    const double right = static_cast<double>(frame[1]);
    const double mid = (left + right) * 0.5;
    const double side = (left - right) * 0.5;
    const StereoBandFilter::Lanes input = {mid, side};

    if (!primed_) {
        // Seeding the first section's input history makes the opening sample no step.
        for (StereoBandFilter& f : stereo_filters_) f.prime(input);
        primed_ = true;
    }
    const StereoBandFilter::Lanes high = stereo_filters_[0].process(input);
    const StereoBandFilter::Lanes middle = stereo_filters_[1].process(input);
    outputs_ = {high[0], high[1], middle[0], middle[1]};
    for (size_t i = 0; i < outputs_.size(); ++i) window_energy_[i] += outputs_[i] * outputs_[i];
    if (++window_frames_ == window_len_) close_window();
}

void HfStereoAnalyzer::close_window() {
    const double len = static_cast<double>(window_len_);
    const std::array<double, 4>& e = window_energy_;
    if (std::sqrt(e[0] / len) > min_mid_rms && std::sqrt(e[2] / len) > min_mid_rms) {
        const double high_db = ratio_db(e[1], e[0]);
        const double mid_db = ratio_db(e[3], e[2]);
        if (std::isfinite(high_db) && std::isfinite(mid_db)) {
            ++windows_;
            for (size_t i = 0; i < e.size(); ++i) total_energy_[i] += e[i];
            if (is_suspicious(high_db, mid_db)) ++suspicious_;
        }
    }
    window_energy_.fill(0.0);
    window_frames_ = 0;
}

std::optional<HfStereoSummary> HfStereoAnalyzer::finish() const {
    if (state_ != State::Active || windows_ < 3) return std::nullopt;
    const std::array<double, 4>& t = total_energy_;
    const double high_db = ratio_db(t[1], t[0]);
    const double mid_db = ratio_db(t[3], t[2]);
    if (!std::isfinite(high_db) || !std::isfinite(mid_db)) return std::nullopt;
    const double share = static_cast<double>(suspicious_) / static_cast<double>(windows_);
    return HfStereoSummary{static_cast<float>(high_db), static_cast<float>(mid_db),
                           static_cast<float>(share),
                           share >= flagged_share && is_suspicious(high_db, mid_db)};
}

}  // namespace quorvik
