#pragma once
// The codec-lattice search fed by a streaming decode: each side's frame choice is made while
// the samples pass, and only the selected regions are kept, so memory does not grow with the
// file. The outcome equals that of the whole decoded signal.

#include <cstdint>
#include <optional>
#include <span>

#include "decode/pcm_sink.h"
#include "transcode/lattice_records.h"
#include "transcode/lattice_search.h"
#include "transcode/window_regions.h"

namespace quorvik {

class LatticeSampleStream final : public PcmSink {
  public:
    void begin(uint64_t channels, uint32_t sample_rate) override;
    // Channels 0 and 1 (at most) of each frame; a trailing partial frame is dropped.
    void push(std::span<const float> values) override;

    // Searches both sides over the kept regions and merges them; when no score can be given,
    // the outcome says why.
    LatticeOutcome finish(const LatticeScanners& scanners) const;

  private:
    uint64_t channels_ = 0;
    uint32_t sample_rate_ = 0;
    uint64_t values_ = 0;
    std::optional<WindowRegionSelector> aac_;
    std::optional<WindowRegionSelector> mp3_;
};

// The same over samples decoded whole.
LatticeOutcome search_decoded_pcm(const InterleavedPcm& pcm, const LatticeScanners& scanners);

}  // namespace quorvik
