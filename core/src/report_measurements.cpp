/*
 * Copies the figures shared by every route from finished Measurements into an AnalysisReport, one
 * field at a time. DC offsets are copied only when present, mono only for two or more channels,
 * and correlation only for exactly two, so report.channels must be set first.
 */
#include "report_measurements.h"

namespace quorvik {

void copy_common_measurements(const Measurements& m, AnalysisReport& report) {
    report.bandwidth_hz = m.bandwidth_hz;
    report.bandwidth_fraction = m.bandwidth_fraction;
    report.clipped_samples = m.clipped_samples;
    report.clip_events = m.clip_events;
    report.sample_peak = m.sample_peak;
    report.sample_peak_dbfs = m.sample_peak_dbfs;
    report.true_peak = m.true_peak;
    report.true_peak_dbtp = m.true_peak_dbtp;
    report.clipping_detected = m.clipping_detected;
    report.crest_db = m.crest_db;
    report.integrated_lufs = m.integrated_lufs;
    report.loudness_range_lu = m.loudness_range_lu;
    report.loudness_peaks = m.loudness_peaks;
    report.balance = m.balance;
    report.hf_stereo = m.hf_stereo;
    report.phase = m.phase;
    if (m.dc_offsets) {
        report.dc_offsets = m.dc_offsets;
        report.dc_offset_max = m.dc_offset_max;
    }
    if (report.channels >= 2) report.mono = m.mono;
    if (report.channels == 2) {
        report.correlation = m.correlation;
        // Without a correlation the report keeps whatever phase_inverted it already held.
        if (m.correlation) report.phase_inverted = m.phase_inverted;
    }
}

}  // namespace quorvik
