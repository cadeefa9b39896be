#pragma once
// The 5 ms of context the discontinuity detectors read on each side of an event.

#include <cstdint>

namespace quorvik {

// 5 ms of frames at `sample_rate`, rounded up: the click detector's window of local level, the
// dropout detector's window of level before and after a run, and the context a stream must
// hold on each side of a click to be judged.
constexpr uint64_t context_window_frames(uint32_t sample_rate) {
    return (uint64_t{sample_rate} + 199) / 200;
}

}  // namespace quorvik
