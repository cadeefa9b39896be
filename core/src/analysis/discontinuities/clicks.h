#pragma once
// Click search in one channel: a sudden jump of the waveform that returns within 0.5 ms and
// stands out of the first-difference energy around it. Samples collect in a short history;
// every 10 ms the positions that have enough context on both sides are scanned once.

#include <cstdint>
#include <utility>
#include <vector>

#include "analysis/measurements.h"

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
    void build_prefix();
    double energy(uint64_t a, uint64_t b) const;

    std::vector<double> history_;
    std::vector<std::pair<double, double>> prefix_;  // (sum, compensation)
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
