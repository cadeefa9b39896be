/*
 * Narrows an AnalysisReport to the analyses named in requested_analyses. The names become a bit
 * mask by their position in analysis_names; a request covering all of them is dropped, and any
 * other is rewritten in analysis_names order. Each analysis whose bit is clear then has its
 * figures reset to their not-measured values, so figures copied in afterwards would undo the
 * selection.
 */
#include <algorithm>

#include "analysis/analysis_mask.h"
#include "analysis_report.h"

namespace quorvik {

namespace {

// The mask of the requested names; any unknown name empties the whole selection.
AnalysisMask mask_of(const std::vector<std::string>& names) {
    AnalysisMask m = 0;
    for (const auto& name : names) {
        const auto it = std::find(analysis_names.begin(), analysis_names.end(), name);
        if (it == analysis_names.end()) return 0;
        // A repeated name sets the same bit again, so duplicates collapse into one entry of the
        // rewritten list.
        m |= static_cast<AnalysisMask>(1u << (it - analysis_names.begin()));
    }
    return m;
}

void clear_events(EventLog& log) {
    log.events.clear();
    log.total = 0;
}

}  // namespace

void AnalysisReport::apply_selection() {
    // With no request list the report keeps every figure.
    if (!requested_analyses) return;
    const AnalysisMask m = mask_of(*requested_analyses);

    if (m == mask::all) {
        requested_analyses.reset();
    } else {
        std::vector<std::string> canonical;
        for (size_t bit = 0; bit < analysis_names.size(); ++bit) {
            if (m & (1u << bit)) canonical.emplace_back(analysis_names[bit]);
        }
        // An unknown name leaves m at 0, so the list becomes empty and every analysis below is
        // dropped.
        requested_analyses = std::move(canonical);
    }

    const auto dropped = [m](AnalysisMask bit) { return (m & bit) == 0; };
    if (dropped(mask::authenticity)) {
        authenticity_verdict =
            AuthenticityVerdict{.detail = "Authenticity analysis was not requested.",
                                .status = VerdictStatus::NotAnalyzed};
        lattice_score.reset();
        quality_label.reset();
    }
    if (dropped(mask::bit_depth)) {
        effective_bits.reset();
        grid_below_bits_in_use.reset();
    }
    if (dropped(mask::spectrum)) {
        bandwidth_hz.reset();
        bandwidth_fraction.reset();
    }
    if (dropped(mask::stereo)) {
        mono.reset();
        // balance is not optional, so only its state marks it as unmeasured.
        balance.state = StereoBalance::State::NotMeasured;
    }
    if (dropped(mask::phase)) {
        correlation.reset();
        phase_inverted.reset();
        phase.reset();
    }
    if (dropped(mask::hf_stereo)) hf_stereo.reset();
    if (dropped(mask::clipping)) {
        // Clipping figures are plain values, so they are set to zero, minus infinity and false
        // rather than emptied.
        clipped_samples = 0;
        clip_events = 0;
        sample_peak = 0.0f;
        sample_peak_dbfs = minus_infinity;
        true_peak = 0.0f;
        true_peak_dbtp = minus_infinity;
        clipping_detected = false;
    }
    if (dropped(mask::loudness)) {
        integrated_lufs.reset();
        loudness_range_lu.reset();
        loudness_peaks.reset();
    }
    if (dropped(mask::dynamics)) crest_db.reset();
    // Clicks and dropouts share one record: it goes only when both are dropped, otherwise just the
    // dropped event log is emptied and its total zeroed.
    if (dropped(mask::clicks) && dropped(mask::dropouts)) {
        discontinuities.reset();
    } else if (discontinuities) {
        if (dropped(mask::clicks)) clear_events(discontinuities->clicks);
        if (dropped(mask::dropouts)) clear_events(discontinuities->dropouts);
    }
    if (dropped(mask::dc_offset)) dc_offsets.reset();
    if (dropped(mask::flac_md5)) flac_md5.reset();
    if (dropped(mask::fingerprints)) {
        file_md5.reset();
        file_crc32.reset();
    }
}

}  // namespace quorvik
