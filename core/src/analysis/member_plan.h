#pragma once
// Which members an `Analyzer` builds for a given channel count, sample rate and mask: the one
// place that maps mask bits and stream limits to members. Ranges are inclusive at both ends;
// `channels` is the count as given (0 included), not the analyzer's max(1, channels).

#include <cstdint>

#include "analysis/analysis_mask.h"

namespace quorvik {

struct MemberPlan {
    bool spectrum = false;         // averaged 8192-point spectrum and bandwidth
    bool direct_mdct = false;      // direct 1024-bin MDCT cutoff test, shared tables
    bool bit_depth = false;        // quantisation-grid analysis of the integer samples
    bool clipping = false;         // clip runs and counts
    bool sample_peak = false;      // peak without the clipping pass
    bool dynamics = false;         // dynamics blocks and crest factor
    bool stereo_sums = false;      // sums of the first two channels and the stereo validity
    bool true_peak = false;        // 4x oversampling peak meter
    bool loudness = false;         // ITU-R BS.1770 loudness meter
    bool phase = false;            // per-band phase correlation
    bool hf_stereo = false;        // high-frequency side-to-mid analysis
    bool discontinuities = false;  // clicks and dropouts
    bool dc_offset = false;        // per-channel mean
    bool mono_downmix = false;     // the mono sample fed to the spectrum and the direct MDCT

    bool operator==(const MemberPlan&) const = default;
};

namespace limits {
inline constexpr uint32_t min_rate = 8000;
inline constexpr uint32_t max_rate = 768000;
inline constexpr uint32_t min_hf_stereo_rate = 24000;
inline constexpr uint64_t max_discontinuity_channels = 32;
inline constexpr uint64_t max_dc_offset_channels = 32;
}  // namespace limits

constexpr MemberPlan plan_members(uint64_t channels, uint32_t sample_rate, AnalysisMask m) {
    const bool rate_ok = sample_rate >= limits::min_rate && sample_rate <= limits::max_rate;
    MemberPlan p;
    p.spectrum = has_any(m, mask::authenticity | mask::spectrum);
    p.direct_mdct = has_any(m, mask::authenticity);
    p.bit_depth = has_any(m, mask::authenticity | mask::bit_depth);
    p.clipping = has_any(m, mask::clipping);
    p.sample_peak = !p.clipping && has_any(m, mask::authenticity | mask::dynamics);
    p.dynamics = has_any(m, mask::dynamics);
    p.stereo_sums = has_any(m, mask::stereo | mask::phase);
    p.true_peak = has_any(m, mask::clipping);
    p.loudness = has_any(m, mask::loudness) && channels >= 1 && channels <= 2 && rate_ok;
    p.phase = has_any(m, mask::phase) && channels == 2 && rate_ok;
    p.hf_stereo = has_any(m, mask::hf_stereo) && channels == 2 &&
                  sample_rate >= limits::min_hf_stereo_rate && sample_rate <= limits::max_rate;
    p.discontinuities = has_any(m, mask::clicks | mask::dropouts) && channels >= 1 &&
                        channels <= limits::max_discontinuity_channels && rate_ok;
    p.dc_offset = channels >= 1 && channels <= limits::max_dc_offset_channels;
    p.mono_downmix = p.spectrum || p.direct_mdct;
    return p;
}

}  // namespace quorvik
