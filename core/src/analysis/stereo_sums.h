#pragma once
// Energy sums of the first two channels (left and right) and the stereo validity of the
// stream, with the results drawn from them: mono, correlation, phase inversion and balance.

#include <cstdint>
#include <optional>
#include <span>

#include "analysis/measurements.h"

namespace quorvik {

class StereoSums {
  public:
    StereoSums(bool with_difference, bool with_cross)
        : with_difference_(with_difference), with_cross_(with_cross) {}

    // A frame of another width than `channels` or with a non-finite value makes the stream
    // unfit for the stereo results, for good.
    void check(std::span<const float> frame, uint64_t channels);
    // Adds the first two values of a frame of width at least 2.
    void add(float left, float right);

    bool valid() const { return valid_; }

    // The first two channels carry the same signal; `frames` counts the analyzer's frames.
    bool mono(uint64_t frames) const;
    // Correlation of the first two channels clamped to -1..1, as f64.
    std::optional<double> correlation() const;
    StereoBalance balance() const;

    double sum_left2() const { return sum_left2_; }
    double sum_right2() const { return sum_right2_; }
    double sum_diff2() const { return sum_diff2_; }
    double sum_cross() const { return sum_cross_; }
    uint64_t identical_frames() const { return identical_frames_; }

  private:
    bool with_difference_;
    bool with_cross_;
    bool valid_ = true;
    double sum_left2_ = 0.0;
    double sum_right2_ = 0.0;
    double sum_diff2_ = 0.0;
    double sum_cross_ = 0.0;
    uint64_t identical_frames_ = 0;
};

}  // namespace quorvik
