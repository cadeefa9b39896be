/*
 * Runs each codec-lattice search on a jthread kept in a list, with at most one search not asked to
 * stop. Both start and take go through keep_only, which picks the live search matching the request
 * and stops the rest. take joins the kept search, then returns its outcome or rethrows its fault.
 * Stopped searches stay listed until destruction joins them.
 */
#include "early_lattice.h"

namespace quorvik {

EarlyLattice::EarlyLattice(std::string path, const FileWatch& watch, LatticeSearch search)
    : path_(std::move(path)), watch_(watch), search_(std::move(search)) {}

EarlyLattice::~EarlyLattice() {
    // All are told at once, so that none runs on while another is joined.
    for (Search& search : searches_) search.thread.request_stop();
}

EarlyLattice::Search* EarlyLattice::keep_only(const LatticeRequest& request) {
    Search* kept = nullptr;
    for (Search& search : searches_) {
        // A search once stopped stays given up.
        if (!kept && !search.thread.get_stop_token().stop_requested() &&
            search.request == request) {
            kept = &search;
        } else {
            search.thread.request_stop();
        }
    }
    return kept;
}

void EarlyLattice::start(const std::optional<std::string>& codec_label, uint32_t sample_rate) {
    LatticeRequest request = lattice_request(codec_label, sample_rate);
    if (keep_only(request)) return;
    Search& search = searches_.emplace_back(std::move(request), codec_label, sample_rate);
    // The search is emplaced before its thread starts, so the captured reference already points at
    // its fixed list element.
    search.thread = std::jthread([this, &search](std::stop_token stop) {
        try {
            search.outcome = search_(path_, search.codec_label, search.sample_rate, stop, watch_);
        } catch (...) {
            search.fault = std::current_exception();
        }
    });
}

LatticeOutcome EarlyLattice::take(const std::optional<std::string>& codec_label,
                                  uint32_t sample_rate) {
    if (Search* search = keep_only(lattice_request(codec_label, sample_rate))) {
        search->thread.join();
        if (search->fault) std::rethrow_exception(search->fault);
        return std::move(*search->outcome);
    }
    // A default stop_token can never be stopped, so this search runs to its end on the calling
    // thread.
    return *search_(path_, codec_label, sample_rate, std::stop_token(), watch_);
}

}  // namespace quorvik
