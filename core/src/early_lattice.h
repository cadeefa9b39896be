#pragma once
// The codec-lattice search of one file, started on its own thread once a route knows the codec
// label and rate, so that it overlaps the route's pass. It depends only on the path, label and
// rate, so its outcome is used when the route ends with the same two; otherwise it runs again.

#include <cstdint>
#include <exception>
#include <list>
#include <optional>
#include <string>
#include <thread>

#include "transcode/lattice_records.h"

namespace quorvik {

class EarlyLattice {
  public:
    explicit EarlyLattice(std::string path) : path_(std::move(path)) {}
    // Waits for every search still running; their outcomes and faults are dropped.
    ~EarlyLattice() = default;
    EarlyLattice(const EarlyLattice&) = delete;
    EarlyLattice& operator=(const EarlyLattice&) = delete;

    // Starts the search for this label and rate unless one is already under way for them.
    void start(const std::optional<std::string>& codec_label, uint32_t sample_rate);

    // The outcome for this label and rate: the early search's when there is one (its fault,
    // if it failed with an exception, is rethrown here), else the search run now.
    LatticeOutcome take(const std::optional<std::string>& codec_label, uint32_t sample_rate);

  private:
    struct Search {
        std::optional<std::string> codec_label;
        uint32_t sample_rate;
        std::optional<LatticeOutcome> outcome;
        std::exception_ptr fault;
        // Last, so that the thread is joined before what it writes is released.
        std::jthread thread;
    };

    std::string path_;
    // Element addresses stay put while the threads write to them.
    std::list<Search> searches_;
};

}  // namespace quorvik
