/*
 * A gtest helper compares a finished AnalysisReport against the Measurements it was built from,
 * one EXPECT_EQ per field, so a mismatch is reported without ending the test.
 */
#pragma once
// Checks the route tests share on a finished report.

#include <gtest/gtest.h>

#include "analysis/measurements.h"
#include "analysis_report.h"

namespace quorvik::test {

// The measured figures every route copies into the report unchanged.
inline void expect_measured_figures(const AnalysisReport& r, const Measurements& m) {
    // Exact equality, floating-point fields included: a route that rescales or rounds a figure on
    // its way into the report fails here.
    EXPECT_EQ(r.bandwidth_hz, m.bandwidth_hz);
    EXPECT_EQ(r.bandwidth_fraction, m.bandwidth_fraction);
    EXPECT_EQ(r.clipped_samples, m.clipped_samples);
    EXPECT_EQ(r.clip_events, m.clip_events);
    EXPECT_EQ(r.clipping_detected, m.clipping_detected);
    EXPECT_EQ(r.sample_peak, m.sample_peak);
    EXPECT_EQ(r.sample_peak_dbfs, m.sample_peak_dbfs);
    EXPECT_EQ(r.true_peak, m.true_peak);
    EXPECT_EQ(r.true_peak_dbtp, m.true_peak_dbtp);
    EXPECT_EQ(r.crest_db, m.crest_db);
    EXPECT_EQ(r.integrated_lufs, m.integrated_lufs);
    EXPECT_EQ(r.loudness_range_lu, m.loudness_range_lu);
    EXPECT_EQ(r.loudness_peaks, m.loudness_peaks);
    EXPECT_EQ(r.balance, m.balance);
    EXPECT_EQ(r.hf_stereo, m.hf_stereo);
    EXPECT_EQ(r.phase, m.phase);
    EXPECT_EQ(r.dc_offsets, m.dc_offsets);
    // Each field has its own check, so a failure names the field that differs and the other fields
    // are still checked.
    EXPECT_EQ(r.dc_offset_max, m.dc_offset_max);
}

}  // namespace quorvik::test
