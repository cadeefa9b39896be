/*
 * Feeds decoded PCM to both sides' region selectors as it arrives, then runs the searches at the
 * end. begin must come first: it stores the format, clears the value count and builds fresh
 * selectors (none for zero channels). push streams frames through both selectors. finish validates
 * the format and the count, searches both sides over the kept regions and merges them.
 * search_decoded_pcm runs that sequence once over a whole buffer.
 */
#include "transcode/lattice_stream.h"

namespace quorvik {

void LatticeSampleStream::begin(uint64_t channels, uint32_t sample_rate) {
    channels_ = channels;
    sample_rate_ = sample_rate;
    // Resetting everything here lets one stream be reused for another input.
    values_ = 0;
    aac_.reset();
    mp3_.reset();
    if (channels == 0) return;
    aac_.emplace(aac_region_selector(channels > 1));
    mp3_.emplace(mp3_region_selector(channels > 1));
}

void LatticeSampleStream::push(std::span<const float> values) {
    // Counted before the zero-channel return, partial frames included, so finish can tell empty
    // input apart.
    values_ += values.size();
    if (channels_ == 0) return;
    WindowRegionSelector& aac = *aac_;
    WindowRegionSelector& mp3 = *mp3_;
    // A partial frame at the end of a call is dropped, not carried into the next push, although
    // values_ counted it.
    const uint64_t frames = values.size() / channels_;
    const float* frame = values.data();
    if (channels_ == 1) {
        for (uint64_t f = 0; f < frames; ++f) {
            const double x = static_cast<double>(frame[f]);
            aac.push(x, 0.0);
            mp3.push(x, 0.0);
        }
        return;
    }
    // Only the first two values of each frame are read; the pointer steps a full frame, so extra
    // channels are skipped.
    for (uint64_t f = 0; f < frames; ++f, frame += channels_) {
        const double left = static_cast<double>(frame[0]);
        const double right = static_cast<double>(frame[1]);
        aac.push(left, right);
        mp3.push(left, right);
    }
}

LatticeOutcome LatticeSampleStream::finish(const LatticeScanners& scanners) const {
    // The rate is checked before the sample count, so an unsupported rate is reported even for
    // empty input.
    if (!is_lattice_rate(sample_rate_)) {
        return std::unexpected(LatticeSearchError::unsupported_rate(sample_rate_));
    }
    // values_ < channels_ means not one whole frame arrived. Passing these checks also means begin
    // saw nonzero channels, so both selectors exist.
    if (values_ == 0 || channels_ == 0 || values_ < channels_) {
        return std::unexpected(LatticeSearchError::no_samples());
    }
    const CodecLatticeResult aac = aac_region_search(aac_->finish(), sample_rate_, scanners.aac);
    const CodecLatticeResult mp3 =
        mp3_region_search(mp3_->finish(), sample_rate_, LatticeSearchParams::mp3(), scanners.mp3);
    return combine_lattice_results(aac, mp3, lattice_evidence_threshold,
                                   lattice_evidence_threshold);
}

LatticeOutcome search_decoded_pcm(const InterleavedPcm& pcm, const LatticeScanners& scanners) {
    LatticeSampleStream stream;
    stream.begin(pcm.channels, pcm.sample_rate);
    stream.push(pcm.samples);
    return stream.finish(scanners);
}

}  // namespace quorvik
