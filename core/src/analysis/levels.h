#pragma once
// Sample peak and clipping: per-channel runs of samples at or above the clip threshold, the
// number of clipped samples, the runs that reached three samples, and the largest magnitude.

#include <cstdint>
#include <span>
#include <vector>

namespace quorvik {

class ClipMeter {
  public:
    // 0.9997 as f32: the magnitude from which a sample counts as clipped.
    static constexpr float clip_threshold = 0.9997f;
    // A run counts as one clipping event when its third sample arrives.
    static constexpr uint32_t event_run = 3;

    ClipMeter() : clip_runs_(1, 0) {}

    // Counts the clipped samples of one frame and raises the peak; a frame of another width
    // than the last one starts every run counter again.
    void process(std::span<const float> frame);

    // Raises the peak over the frame's magnitudes without touching the clip counts.
    void raise_peak(std::span<const float> frame);

    float peak() const { return peak_; }
    uint64_t clipped_samples() const { return clipped_samples_; }
    uint64_t clip_events() const { return clip_events_; }

  private:
    std::vector<uint32_t> clip_runs_;
    uint64_t clipped_samples_ = 0;
    uint64_t clip_events_ = 0;
    float peak_ = 0.0f;
};

// 20·log10(value) in f32, minus infinity for anything not above 0.
float level_db(float value);

}  // namespace quorvik
