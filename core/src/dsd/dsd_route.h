#pragma once
// The DSD route of the analysis: DSF and DFF files are checked by their headers, labelled
// from them and, when an ffmpeg program is configured, measured as PCM at one eighth of the
// DSD rate and searched for the brick wall of a PCM source.

#include <string>

#include "analysis_report.h"
#include "authenticity_verdict.h"
#include "foundation/file_watch.h"

namespace quorvik {

// Finishes the already laid-out `report` from the DSD file at `path`, the header reads held to
// `watch`; a failed header read or decode is recorded in its `error`. Nothing is left for the
// caller to fill. (The ffmpeg program opens the file itself: only the driver's last look at the
// path sees what it read.)
void analyze_dsd_route(const std::string& path, const AnalyzeOptions& options,
                       AnalysisReport& report, const FileWatch& watch);

}  // namespace quorvik
