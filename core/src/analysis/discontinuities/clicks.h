#pragma once
// Click search in one channel: a sudden jump of the waveform that soon returns and stands out
// of the first-difference energy around it. Positions are scanned in batches, each once it has
// context on both sides.

#include <cstdint>
#include <vector>

#include "analysis/measurements.h"
#include "analysis/neumaier.h"

namespace quorvik {

class ClickDetector {
  public:
    ClickDetector(uint16_t channel, uint32_t sample_rate);

    // Appends one sample; when the history is full, scans the positions it completes and
    // releases the oldest chunk. Clicks found go into `log`.
    void push(double x, EventLog& log);

    // Examines history positions from `window` + 1 up to but excluding `limit`.
    void scan(EventLog& log, uint64_t limit);

    // The last scan at the end of the stream: every position still having `window` samples
    // of context after its return.
    void finish(EventLog& log);

    uint64_t window() const { return window_; }
    uint64_t width() const { return width_; }
    uint64_t chunk() const { return chunk_; }

  private:
    // Extends the prefix sums of this scan to cover P[0] to P[upto].
    void extend_prefix(uint64_t upto);
    double energy(uint64_t a, uint64_t b) const;

    std::vector<double> history_;
    // Prefix sums of squared first differences: sums and compensations, P[0] to P[n].
    std::vector<double> prefix_sum_;
    std::vector<double> prefix_comp_;
    uint64_t prefix_len_ = 0;  // entries valid in this scan
    NeumaierSum prefix_running_;
    std::vector<uint32_t> candidates_;  // positions of one scan whose jump is large enough
    uint64_t window_;
    uint64_t width_;
    uint64_t chunk_;
    uint64_t full_;  // history length that triggers a scan
    uint64_t refractory_len_;
    uint64_t offset_ = 0;
    uint64_t refractory_until_ = 0;
    uint32_t sample_rate_;
    uint16_t channel_;
};

}  // namespace quorvik
