#pragma once
// Flags a stream whose high band is much narrower in stereo than its middle band in most
// windows.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "analysis/biquad.h"
#include "analysis/measurements.h"

namespace quorvik {

// An 8th-order Butterworth filter as four sections (RBJ cookbook), one per pole pair.
struct ButterworthCascade {
    std::array<BiquadSection<double>, 4> sections;
    // The high-pass sections take their numerator in the high-pass form.
    bool high_pass_form = false;

    static ButterworthCascade high_pass(double corner_hz, uint32_t sample_rate);
    static ButterworthCascade low_pass(double corner_hz, uint32_t sample_rate);

    double process(double x) {
        for (auto& s : sections) x = high_pass_form ? s.process_high_pass(x) : s.process(x);
        return x;
    }
};

// High-pass at `low`, then a low-pass at `high` when it lies below the Nyquist frequency.
struct BandFilter {
    ButterworthCascade high_pass;
    std::optional<ButterworthCascade> low_pass;

    BandFilter(double low_hz, double high_hz, uint32_t sample_rate);

    double process(double x) {
        const double y = high_pass.process(x);
        return low_pass ? low_pass->process(y) : y;
    }
};

// One band filter run on mid and side at once: both lanes share the coefficients of a
// `BandFilter` and compute exactly what two separate filters would.
class StereoBandFilter {
  public:
    using Lanes = double __attribute__((vector_size(16)));  // (mid, side)

    explicit StereoBandFilter(const BandFilter& filter);

    // Seeds the input history of the first section with the first input.
    void prime(Lanes x) {
        sections_[0].x1 = x;
        sections_[0].x2 = x;
    }

    Lanes process(Lanes x) {
        for (size_t i = 0; i < high_pass_count; ++i) x = sections_[i].process_high_pass(x);
        for (size_t i = high_pass_count; i < section_count_; ++i) x = sections_[i].process(x);
        return x;
    }

    // Whether the filter has its low-pass half (all eight sections).
    bool is_full() const { return section_count_ == sections_.size(); }
    // `process` of a full filter, unrolled.
    Lanes process_full(Lanes x) {
        x = sections_[0].process_high_pass(x);
        x = sections_[1].process_high_pass(x);
        x = sections_[2].process_high_pass(x);
        x = sections_[3].process_high_pass(x);
        x = sections_[4].process(x);
        x = sections_[5].process(x);
        x = sections_[6].process(x);
        return sections_[7].process(x);
    }

  private:
    friend class HfStereoAnalyzer;  // runs both bands' sections side by side

    // The coefficients are held in both lanes, so that no frame has to broadcast them.
    using Section = BiquadSection<Lanes>;
    static constexpr size_t high_pass_count = 4;

    std::array<Section, 8> sections_;
    size_t section_count_;
};

class HfStereoAnalyzer {
  public:
    enum class State { Active, Invalidated };

    // `sample_rate` 24000 to 768000 Hz.
    explicit HfStereoAnalyzer(uint32_t sample_rate);

    // Filters one (left, right) frame. A frame of another width than 2, or with a value that
    // is not finite, ends the analysis for the rest of the stream.
    void push_frame(std::span<const float> frame);
    // `push_frame` on each frame of `samples`, whole (left, right) frames one after another.
    void push_frames(std::span<const float> samples);

    // The summary, absent unless the analyzer stayed active over at least 3 counted windows
    // and both overall ratios are finite.
    std::optional<HfStereoSummary> finish() const;

    State state() const { return state_; }
    uint64_t window_len() const { return window_len_; }
    uint32_t windows() const { return windows_; }
    uint32_t suspicious() const { return suspicious_; }
    // The band filters: high band, then middle band (each run on mid and on side).
    const BandFilter& filter(size_t band) const { return filters_[band]; }
    // The last filtered values: high mid, high side, middle mid, middle side.
    const std::array<double, 4>& outputs() const { return outputs_; }

  private:
    void close_window();
    // The rest of `push_frames` from value `i`, both bands side by side in four lanes.
    void push_frames_wide(std::span<const float> samples, size_t i);

    // Mid and side energies of the high band, then those of the middle band.
    uint64_t window_len_;
    uint64_t window_frames_ = 0;
    std::array<double, 4> window_energy_{};
    std::array<double, 4> total_energy_{};
    std::array<BandFilter, 2> filters_;
    std::array<StereoBandFilter, 2> stereo_filters_;
    std::array<double, 4> outputs_{};
    uint32_t windows_ = 0;
    uint32_t suspicious_ = 0;
    bool primed_ = false;
    State state_ = State::Active;
};

}  // namespace quorvik
