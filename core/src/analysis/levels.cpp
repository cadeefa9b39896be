/*
 * Tracks clipping and the sample peak frame by frame, and converts magnitudes to decibels.
 */
#include "analysis/levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvik {

void ClipMeter::process(std::span<const float> frame) {
    if (clip_runs_.size() != frame.size()) clip_runs_.assign(frame.size(), 0);
    for (size_t c = 0; c < frame.size(); ++c) {
        const float a = std::fabs(frame[c]);
        uint32_t& run = clip_runs_[c];
        if (a >= clip_threshold) {
            ++clipped_samples_;
            // The event counts when a run reaches its third sample. Runs are capped at event_run,
            // so five clipped samples in a row make one event.
            if (run == event_run - 1) ++clip_events_;
            run = std::min(run + 1, event_run);
        } else {
            run = 0;
        }
        peak_ = std::fmax(peak_, a);  // a NaN leaves the peak as it is
    }
}

void ClipMeter::raise_peak(std::span<const float> frame) {
    for (const float x : frame) peak_ = std::fmax(peak_, std::fabs(x));
}

// An input of 0.5 gives about −6.02 dB; zero, negative values and NaN give minus infinity.
float level_db(float value) {
    if (value > 0.0f) return 20.0f * std::log10(value);
    return -std::numeric_limits<float>::infinity();
}

}  // namespace quorvik
