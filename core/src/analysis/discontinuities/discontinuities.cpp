/*
 * Builds the requested click and dropout detectors for each channel, passes each frame's samples
 * to them, and gathers their events into one shared log per kind. A frame is checked as a whole
 * before any detector sees it, so a bad frame stops every channel at the same frame. `finish` runs
 * the last click scans and hands over both logs only for a valid stream of at least `min_frames_`
 * frames, which is 483 at 48 kHz (2 · 240 + 3).
 */
#include "analysis/discontinuities/discontinuities.h"

#include <algorithm>
#include <cmath>

#include "analysis/discontinuities/context_window.h"

namespace quorvik {

ChannelDetector::ChannelDetector(uint16_t channel, bool clicks, bool dropouts,
                                 uint32_t sample_rate) {
    if (clicks) click.emplace(channel, sample_rate);
    if (dropouts) dropout.emplace(channel, sample_rate);
}

Discontinuities::Discontinuities(uint64_t channels, uint32_t sample_rate, bool clicks,
                                 bool dropouts)
    // Two 5 ms windows of context and a sample on each side of the shortest click.
    : min_frames_(2 * context_window_frames(sample_rate) + 3) {
    detectors_.reserve(channels);
    for (uint64_t c = 0; c < channels; ++c) {
        // Events number channels from 1.
        detectors_.emplace_back(static_cast<uint16_t>(c + 1), clicks, dropouts, sample_rate);
    }
    clicks_.events.reserve(EventLog::capacity);
    dropouts_.events.reserve(EventLog::capacity);
}

void Discontinuities::push_frame(std::span<const float> frame) {
    if (!valid_) return;
    if (frame.size() != detectors_.size() ||
        !std::all_of(frame.begin(), frame.end(), [](float v) { return std::isfinite(v); })) {
        valid_ = false;
        return;
    }
    for (size_t c = 0; c < frame.size(); ++c) {
        ChannelDetector& d = detectors_[c];
        if (d.click) d.click->push(static_cast<double>(frame[c]), clicks_);
        if (d.dropout) d.dropout->push(frame[c], dropouts_);
    }
    ++frames_;
}

std::optional<DiscontinuitySummary> Discontinuities::finish() && {
    if (!valid_ || frames_ < min_frames_) return std::nullopt;
    for (ChannelDetector& d : detectors_) {
        // Dropouts get no final pass, so a run still waiting for its after-window when the stream
        // ends is never logged.
        if (d.click) d.click->finish(clicks_);
    }
    return DiscontinuitySummary{std::move(clicks_), std::move(dropouts_)};
}

}  // namespace quorvik
