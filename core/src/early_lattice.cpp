#include "early_lattice.h"

#include "transcode/codec_lattice.h"

namespace quorvik {

void EarlyLattice::start(const std::optional<std::string>& codec_label, uint32_t sample_rate) {
    for (const Search& search : searches_) {
        if (search.codec_label == codec_label && search.sample_rate == sample_rate) return;
    }
    Search& search = searches_.emplace_back(codec_label, sample_rate);
    search.thread = std::jthread([this, &search] {
        try {
            search.outcome = search_codec_lattice(path_, search.codec_label, search.sample_rate);
        } catch (...) {
            search.fault = std::current_exception();
        }
    });
}

LatticeOutcome EarlyLattice::take(const std::optional<std::string>& codec_label,
                                  uint32_t sample_rate) {
    for (Search& search : searches_) {
        if (search.codec_label != codec_label || search.sample_rate != sample_rate) continue;
        search.thread.join();
        if (search.fault) std::rethrow_exception(search.fault);
        return std::move(*search.outcome);
    }
    return search_codec_lattice(path_, codec_label, sample_rate);
}

}  // namespace quorvik
