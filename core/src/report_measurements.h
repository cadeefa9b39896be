#pragma once
// Copying a stream's finished measurements into its report.

#include "analysis/measurements.h"
#include "analysis_report.h"

namespace quorvik {

// The measurements every route reports: spectrum bandwidth, clipping and peaks, crest factor,
// loudness, balance, high-frequency stereo, phase and DC offsets; mono only with at least two
// channels, correlation and phase inversion only with exactly two. `report.channels` must be
// set. The PCM-only figures (bit depth, clicks and dropouts) are the caller's.
void copy_common_measurements(const Measurements& m, AnalysisReport& report);

}  // namespace quorvik
