#pragma once
// Click and dropout detection over all channels (up to 32), with one `EventLog` per kind.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/discontinuities/clicks.h"
#include "analysis/discontinuities/dropouts.h"
#include "analysis/measurements.h"

namespace quorvik {

// The detectors of one channel; either may be absent when its kind was not requested.
struct ChannelDetector {
    std::optional<ClickDetector> click;
    std::optional<DropoutDetector> dropout;

    ChannelDetector(uint16_t channel, bool clicks, bool dropouts, uint32_t sample_rate);
};

class Discontinuities {
  public:
    // `channels` 1 to 32, `sample_rate` 8000 to 768000 Hz; at least one kind requested.
    Discontinuities(uint64_t channels, uint32_t sample_rate, bool clicks, bool dropouts);

    // Processes one frame channel by channel. A frame of another width than the channel count,
    // or with a value that is not finite, ends the detection for the rest of the stream.
    void push_frame(std::span<const float> frame);

    // Runs the last click scan and hands over both logs; absent when the detection was ended
    // by a bad frame or the stream is shorter than `min_frames`. Spends the detectors.
    std::optional<DiscontinuitySummary> finish() &&;

    bool valid() const { return valid_; }
    uint64_t frames() const { return frames_; }
    uint64_t min_frames() const { return min_frames_; }

  private:
    std::vector<ChannelDetector> detectors_;
    EventLog clicks_;
    EventLog dropouts_;
    uint64_t frames_ = 0;
    uint64_t min_frames_;
    bool valid_ = true;
};

}  // namespace quorvik
