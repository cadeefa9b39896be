#pragma once
// Copying a stream's finished measurements into its report.

#include "analysis/measurements.h"
#include "analysis_report.h"

namespace quorvik {

// Copies the figures every route reports; `report.channels` must be set, since mono and
// correlation depend on it. Bit depth, clicks and dropouts (PCM only) are left to the caller.
void copy_common_measurements(const Measurements& m, AnalysisReport& report);

}  // namespace quorvik
