#pragma once
// The codec-lattice search of one file, started on its own thread once a route knows the codec
// label and rate, so that it overlaps the route's pass. A route that fails hands its search on
// to the next route when the two make the same lattice request (transcode/codec_lattice.h),
// which gives the same outcome; any other search is stopped.

#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "foundation/file_watch.h"
#include "transcode/codec_lattice.h"
#include "transcode/lattice_records.h"

namespace quorvik {

// One search of the file at `path`, its reads held to `watch`, given up once `stop` is
// requested (nothing is returned then): `search_codec_lattice`, unless a test stands in for it.
using LatticeSearch = std::function<std::optional<LatticeOutcome>(
    const std::string& path, const std::optional<std::string>& codec_label, uint32_t sample_rate,
    std::stop_token stop, const FileWatch& watch)>;

class EarlyLattice {
  public:
    // `watch` must outlive the searches.
    EarlyLattice(std::string path, const FileWatch& watch, LatticeSearch search);
    // Stops every search still running and waits for each to reach its stop; their outcomes
    // and faults are dropped.
    ~EarlyLattice();
    EarlyLattice(const EarlyLattice&) = delete;
    EarlyLattice& operator=(const EarlyLattice&) = delete;

    // Keeps the search under way that gives the same outcome for this label and rate, or stops
    // the others and starts one. Called when a route starts, which means that every route
    // before it failed.
    void start(const std::optional<std::string>& codec_label, uint32_t sample_rate);

    // The outcome for this label and rate: the early search's when one gives the same outcome
    // (its fault, if it failed with an exception, is rethrown here), else the search run now.
    // Every other search is stopped.
    LatticeOutcome take(const std::optional<std::string>& codec_label, uint32_t sample_rate);

  private:
    struct Search {
        LatticeRequest request;
        std::optional<std::string> codec_label;
        uint32_t sample_rate;
        std::optional<LatticeOutcome> outcome;
        std::exception_ptr fault;
        // Last, so that the thread is joined before what it writes is released.
        std::jthread thread;
    };

    // The search of this request, after asking every other to stop; none when there is no
    // such search.
    Search* keep_only(const LatticeRequest& request);

    std::string path_;
    const FileWatch& watch_;
    LatticeSearch search_;
    // Element addresses stay put while the threads write to them.
    std::list<Search> searches_;
};

}  // namespace quorvik
