#pragma once
// A stand-in for the codec-lattice search of a file, for tests of who starts, reuses and stops
// searches: it records every search it is asked for and answers at once, or holds each search
// until the test releases it or the search is stopped.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "early_lattice.h"

namespace quorvik::test {

class FakeLatticeSearch {
  public:
    struct Run {
        std::optional<std::string> codec_label;
        uint32_t sample_rate = 0;
        bool stopped = false;  // ended because a stop was requested
    };

    explicit FakeLatticeSearch(bool hold) : hold_(hold) {}

    // What search number `index` (counted from 0) answers: its index and rate, so that a test
    // sees which search an outcome came from.
    static LatticeOutcome answer(size_t index, uint32_t sample_rate) {
        return CodecLatticeResult{.score = static_cast<double>(sample_rate) / 1e6,
                                  .offset = index,
                                  .state = LatticeState::NoEvidence};
    }

    // The stand-in; it borrows this object, which must outlive every search it starts.
    LatticeSearch search() {
        return [this](const std::string&, const std::optional<std::string>& codec_label,
                      uint32_t sample_rate, std::stop_token stop,
                      const FileWatch&) -> std::optional<LatticeOutcome> {
            std::unique_lock lock(mutex_);
            const size_t index = runs_.size();
            runs_.push_back({codec_label, sample_rate, false});
            changed_.notify_all();
            if (hold_) {
                // The bound only keeps a faulty test from hanging; a search normally ends by
                // the release or the stop.
                changed_.wait_for(lock, stop, std::chrono::minutes(1), [&] { return released_; });
                if (stop.stop_requested()) {
                    runs_[index].stopped = true;
                    changed_.notify_all();
                    return std::nullopt;
                }
            }
            return answer(index, sample_rate);
        };
    }

    // Lets every held search, and every later one, answer.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    // Waits until `count` searches have been stopped; false when that did not happen within a
    // minute.
    bool wait_stopped(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [&] {
            size_t stopped = 0;
            for (const Run& run : runs_) stopped += run.stopped ? 1 : 0;
            return stopped >= count;
        });
    }

    std::vector<Run> runs() const {
        std::lock_guard lock(mutex_);
        return runs_;
    }

  private:
    const bool hold_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<Run> runs_;
    bool released_ = false;
};

}  // namespace quorvik::test
