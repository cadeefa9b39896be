#pragma once
// The DSD route of the analysis: DSF and DFF files are checked by their headers, labelled
// from them and, when an ffmpeg program is configured, measured as PCM at one eighth of the
// DSD rate and searched for the brick wall of a PCM source.

#include <string>

#include "analysis_report.h"
#include "authenticity_verdict.h"

namespace quorvik {

// Finishes `report` (already laid out with its initial values, fingerprints and any earlier
// error) from the DSD file at `path`: the header facts, the verdict, the measurements and the
// quality label, or `error` when the header or the decode fails; then the container mismatch
// flag and the selection of the requested analyses. Nothing else is left for the caller.
void analyze_dsd_route(const std::string& path, const AnalyzeOptions& options,
                       AnalysisReport& report);

}  // namespace quorvik
