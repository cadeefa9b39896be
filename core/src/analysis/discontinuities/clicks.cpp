#include "analysis/discontinuities/clicks.h"

#include <algorithm>
#include <cmath>

#include "analysis/discontinuities/context_window.h"
#include "analysis/discontinuities/event_log.h"
#include "analysis/neumaier.h"

namespace quorvik {

namespace {

// A jump and its return must each move the waveform at least this far.
constexpr double min_jump = 0.05;
// The return cancels the jump to within this share of the larger of the two.
constexpr double max_residue = 0.25;
// Squared factor over the local RMS of the first difference (8 times the RMS).
constexpr double prominence = 64.0;

}  // namespace

ClickDetector::ClickDetector(uint16_t channel, uint32_t sample_rate)
    : window_(context_window_frames(sample_rate)),
      width_(std::max<uint64_t>(1, sample_rate / 2000)),
      chunk_((sample_rate + 99) / 100),
      full_(chunk_ + 2 * window_ + width_ + 1),
      refractory_len_((sample_rate + 999) / 1000),
      sample_rate_(sample_rate),
      channel_(channel) {
    history_.reserve(full_);
    prefix_sum_.resize(full_ + 1);
    prefix_comp_.resize(full_ + 1);
    candidates_.resize(full_);
}

void ClickDetector::push(double x, EventLog& log) {
    history_.push_back(x);
    if (history_.size() == full_) {
        scan(log, window_ + chunk_ + 1);
        history_.erase(history_.begin(), history_.begin() + static_cast<ptrdiff_t>(chunk_));
        offset_ += chunk_;
    }
}

void ClickDetector::finish(EventLog& log) {
    const uint64_t n = history_.size();
    scan(log, n > window_ + 1 ? n - window_ - 1 : 0);
}

// The prefix runs from the start of the history in every scan, so extending it on demand
// gives the same entries as building it whole.
void ClickDetector::extend_prefix(uint64_t upto) {
    if (prefix_len_ == 0) {
        prefix_sum_[0] = prefix_comp_[0] = 0.0;
        prefix_sum_[1] = prefix_comp_[1] = 0.0;
        prefix_running_ = {};
        prefix_len_ = 2;
    }
    NeumaierSum running = prefix_running_;
    const double* h = history_.data();
    double* sums = prefix_sum_.data();
    double* comps = prefix_comp_.data();
    for (uint64_t k = prefix_len_ - 1; k < upto; ++k) {
        const double d = h[k] - h[k - 1];
        running.add(d * d);
        sums[k + 1] = running.sum;
        comps[k + 1] = running.comp;
    }
    prefix_running_ = running;
    prefix_len_ = std::max(prefix_len_, upto + 1);
}

// Energy of the first differences d_a to d_(b-1).
double ClickDetector::energy(uint64_t a, uint64_t b) const {
    const double e = (prefix_sum_[b] - prefix_sum_[a]) + (prefix_comp_[b] - prefix_comp_[a]);
    return e < 0.0 ? 0.0 : e;
}

void ClickDetector::scan(EventLog& log, uint64_t limit) {
    const double* h = history_.data();
    const uint64_t n = history_.size();
    const double w = static_cast<double>(window_);
    prefix_len_ = 0;

    // Most positions fail on the size of the jump alone; gathering the others first keeps
    // the loop free of unpredictable branches.
    uint64_t count = 0;
    for (uint64_t i = window_ + 1; i < limit; ++i) {
        candidates_[count] = static_cast<uint32_t>(i);
        count += std::abs(h[i] - h[i - 1]) >= min_jump ? 1u : 0u;
    }

    for (uint64_t c = 0; c < count; ++c) {
        const uint64_t i = candidates_[c];
        if (offset_ + i < refractory_until_) continue;
        const double di = h[i] - h[i - 1];
        extend_prefix(i);
        const double before = energy(i - window_, i) / w;
        if (di * di < prominence * before) continue;

        const uint64_t last = std::min(i + width_, n - window_ - 1);
        for (uint64_t j = i + 1; j <= last; ++j) {
            const double dj = h[j] - h[j - 1];
            if (!(di * dj < 0.0) || std::abs(dj) < min_jump) continue;
            if (std::abs(di + dj) > max_residue * std::max(std::abs(di), std::abs(dj))) continue;
            extend_prefix(j + window_ + 1);
            const double after = energy(j + 1, j + window_ + 1) / w;
            const double smaller = std::min(std::abs(di), std::abs(dj));
            if (smaller * smaller < prominence * std::max(before, after)) continue;

            const double rate = static_cast<double>(sample_rate_);
            insert_event(log, {static_cast<double>(offset_ + i) / rate,
                               static_cast<double>(j - i) / rate, channel_});
            refractory_until_ = offset_ + j + refractory_len_;
            break;
        }
    }
}

}  // namespace quorvik
