/*
 * Keeps the squares of a channel's last `level_len_` samples in a ring and their sum in a
 * compensated running total. A run of exact zeros opens when the sample before it reaches
 * `min_edge` and that level is measurable. A nonzero sample closes the run, and a run of suitable
 * length then has its next `level_len_` samples measured. The run is logged only if that
 * after-window is at least 90% nonzero and its mean square is within a factor of 16 of the level
 * before the run.
 */
#include "analysis/discontinuities/dropouts.h"

#include <algorithm>
#include <cmath>

#include "analysis/discontinuities/context_window.h"
#include "analysis/discontinuities/event_log.h"

namespace quorvik {

namespace {

// The samples on both sides of a run must reach this level for the run to be a gap in audio.
constexpr double min_edge = 0.02;
// A mean square below this, on either side of the run, counts as silence, and such a run is not
// judged.
constexpr double min_level = 1e-6;
// Powers before and after the run agree within a factor of 16.
constexpr double level_ratio = 16.0;
constexpr double inverse_level_ratio = 0.0625;

}  // namespace

DropoutDetector::DropoutDetector(uint16_t channel, uint32_t sample_rate)
    : level_ring_(context_window_frames(sample_rate), 0.0),
      level_len_(context_window_frames(sample_rate)),
      min_run_((sample_rate + 499) / 500),
      max_run_(sample_rate / 4),
      sample_rate_(sample_rate),
      channel_(channel) {}

void DropoutDetector::push(float x, EventLog& log) {
    const double v = static_cast<double>(x);
    const double len = static_cast<double>(level_len_);
    if (x == 0.0f) {
        // The ring must have filled once; at 48 kHz `level_len_` is 240 frames.
        if (previous_ != 0.0 && frames_ >= level_len_ && std::abs(previous_) >= min_edge) {
            const double pre_level = std::max(0.0, ring_.value()) / len;
            if (pre_level >= min_level) run_ = ZeroRun{frames_, pre_level};
        }
    } else {
        if (run_) {
            const uint64_t run_len = frames_ - run_->start;
            // At 48 kHz the run must be 96 to 12000 zeros long and must end on a sample of at
            // least `min_edge`.
            if (run_len >= min_run_ && std::abs(v) >= min_edge && run_len <= max_run_) {
                pending_ = DropoutCheck{run_->start, run_->pre_level, {}, run_len, 0, 0};
            }
        }
        run_.reset();
    }

    if (pending_) {
        DropoutCheck& check = *pending_;
        check.post.add(v * v);
        if (x != 0.0f) ++check.nonzero;
        if (++check.post_frames == level_len_) {
            const double post = check.post.value() / len;
            if (post >= min_level && 10 * check.nonzero >= 9 * level_len_ &&
                post >= inverse_level_ratio * check.pre_level &&
                post <= level_ratio * check.pre_level) {
                const double rate = static_cast<double>(sample_rate_);
                insert_event(log, {static_cast<double>(check.start) / rate,
                                   static_cast<double>(check.duration) / rate, channel_});
            }
            pending_.reset();
        }
    }

    ring_.add(v * v);
    // Removing the square that leaves the ring keeps `ring_` equal to the sum of the last
    // `level_len_` squares.
    ring_.add(-level_ring_[ring_index_]);
    level_ring_[ring_index_] = v * v;
    ring_index_ = ring_index_ + 1 == level_len_ ? 0 : ring_index_ + 1;

    previous_ = v;
    ++frames_;
}

}  // namespace quorvik
