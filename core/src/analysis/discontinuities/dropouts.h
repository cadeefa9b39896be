#pragma once
// Dropout search in one channel: a short run of exact zeros inside otherwise steady audio,
// judged by comparing the audio just before the run with the audio just after it.

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/measurements.h"
#include "analysis/neumaier.h"

namespace quorvik {

// A zero run in progress: index of its first zero and the mean square of the samples before.
struct ZeroRun {
    uint64_t start = 0;
    double pre_level = 0.0;
};

// A finished zero run waiting for its after-window.
struct DropoutCheck {
    uint64_t start = 0;
    double pre_level = 0.0;
    NeumaierSum post;  // squares after the run
    uint64_t duration = 0;
    uint64_t nonzero = 0;
    uint64_t post_frames = 0;
};

class DropoutDetector {
  public:
    DropoutDetector(uint16_t channel, uint32_t sample_rate);

    // Runs the zero-run state machine on one sample; a confirmed dropout goes into `log`.
    void push(float x, EventLog& log);

    uint64_t level_len() const { return level_len_; }
    uint64_t min_run() const { return min_run_; }
    uint64_t max_run() const { return max_run_; }

  private:
    // Idle, or inside a zero run.
    std::optional<ZeroRun> run_;
    std::optional<DropoutCheck> pending_;
    std::vector<double> level_ring_;  // squares of the last `level_len_` samples
    uint64_t ring_index_ = 0;
    NeumaierSum ring_;
    double previous_ = 0.0;
    uint64_t frames_ = 0;
    uint64_t level_len_;
    uint64_t min_run_;
    uint64_t max_run_;
    uint32_t sample_rate_;
    uint16_t channel_;
};

}  // namespace quorvik
