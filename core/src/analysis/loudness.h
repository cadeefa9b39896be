#pragma once
// Loudness after ITU-R BS.1770 (all channel weights 1): the gated integrated loudness, the
// loudest momentary and short-term windows, and the loudness range of EBU Tech 3342.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/biquad.h"
#include "analysis/measurements.h"

namespace quorvik {

// One second-order stage of the K-weighting filter.
using KWeightingStage = BiquadSection<double>;

// The high-frequency shelf followed by the high-pass, with coefficients for one sample rate.
struct KWeighting {
    KWeightingStage shelf;
    KWeightingStage high_pass;

    explicit KWeighting(uint32_t sample_rate);

    double process(double x) { return high_pass.process(shelf.process(x)); }
};

// The K-weighting of one or two channels at once, one lane per channel: every lane computes
// exactly what its own `KWeighting` would.
struct KWeightingLanes {
    using Lanes = double __attribute__((vector_size(16)));

    using Stage = BiquadSection<Lanes, double>;

    Stage shelf;
    Stage high_pass;

    explicit KWeightingLanes(const KWeighting& k)
        : shelf{k.shelf.b0, k.shelf.b1, k.shelf.b2, k.shelf.a1, k.shelf.a2},
          high_pass{k.high_pass.b0, k.high_pass.b1, k.high_pass.b2, k.high_pass.a1,
                    k.high_pass.a2} {}

    Lanes process(Lanes x) { return high_pass.process(shelf.process(x)); }
};

class LoudnessMeter {
  public:
    // The -70 LUFS gate as a mean-square power (the 0.691 dB offset taken out).
    static constexpr double absolute_gate = 1.1724653045822981e-07;

    // `channels` is 1 or 2; `sample_rate` 8000 to 768000 Hz.
    LoudnessMeter(uint64_t channels, uint32_t sample_rate);

    // Measures one frame. A frame of another width than the channel count, or with a value
    // that is not finite, invalidates the meter for the rest of the stream.
    void push_frame(std::span<const float> frame);

    // Sets `integrated_lufs`, `loudness_peaks` and `loudness_range_lu`; all three stay absent
    // when the meter was invalidated. Feeds the meter 1.5 s of silence for the loudness range,
    // so the meter is spent afterwards.
    void finish(Measurements& out) &&;

    bool valid() const { return valid_; }
    bool short_term_valid() const { return short_term_valid_; }
    uint64_t frames() const { return frames_; }
    uint64_t momentary_len() const { return momentary_len_; }
    uint64_t short_term_len() const { return short_term_len_; }
    uint64_t hop() const { return hop_; }
    const std::vector<double>& momentary_blocks() const { return momentary_blocks_; }
    const std::vector<double>& short_term_blocks() const { return short_term_blocks_; }

  private:
    std::optional<float> integrated() const;
    std::optional<LoudnessPeaks> peaks() const;
    std::optional<float> loudness_range();

    uint64_t channels_;          // frame width the meter takes
    KWeightingLanes weighting_;  // the filters at work, one lane per channel
    std::vector<double> momentary_ring_;
    std::vector<double> momentary_blocks_;
    std::vector<float> short_term_ring_;
    std::vector<double> short_term_blocks_;
    uint64_t momentary_index_ = 0;
    double momentary_sum_ = 0.0;
    double momentary_comp_ = 0.0;
    uint64_t frames_ = 0;
    uint64_t hop_;
    double gate_ = absolute_gate;
    uint64_t short_term_index_ = 0;
    double short_term_sum_ = 0.0;
    double short_term_comp_ = 0.0;
    uint64_t momentary_len_;
    double max_momentary_ = 0.0;
    uint64_t max_momentary_start_ = 0;
    uint64_t short_term_len_;
    double max_short_term_ = 0.0;
    uint64_t max_short_term_start_ = 0;
    uint32_t sample_rate_;
    // Frame counts at which the next momentary and short-term blocks end.
    uint64_t next_momentary_block_;
    uint64_t next_short_term_block_;
    bool short_term_valid_ = true;
    bool valid_ = true;
};

}  // namespace quorvik
