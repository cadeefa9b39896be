#pragma once
// Mean sample value of every channel over the whole stream, summed with Neumaier's
// compensated summation in f64. Any refused frame leaves the offsets unmeasured.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/neumaier.h"

namespace quorvik {

struct DcOffsets {
    std::vector<double> offsets;
    double max_magnitude = 0.0;
};

class DcOffsetMeter {
  public:
    explicit DcOffsetMeter(uint64_t channels) : sums_(channels) {}

    // Adds a frame of exactly one finite value per channel; any other frame invalidates the
    // meter for good.
    void push_frame(std::span<const float> frame);
    // `push_frame` on each frame of `samples`, whole frames of the meter's width one after
    // another; stereo keeps both sums in registers over the block.
    void push_frames(std::span<const float> samples);

    bool valid() const { return valid_; }
    uint64_t frames() const { return frames_; }

    // Absent when the meter was invalidated, saw no frame, or a mean is not finite.
    std::optional<DcOffsets> result() const;

  private:
    std::vector<NeumaierSum> sums_;
    uint64_t frames_ = 0;
    bool valid_ = true;
};

}  // namespace quorvik
