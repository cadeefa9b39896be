#pragma once
// The verdict line(s) Quorvik prints from a finished report.

#include <string>

#include "analysis_report.h"

namespace quorvik::cli {

// "Transcoded", "Upsampled", "Upscaled", "Clean" or "Suspect": the first finding that holds.
std::string verdict_word(const AuthenticityVerdict& verdict);

// "Detection: {}\n", or with `verbose` the path line (its controls written out) and the
// extended verdict line.
std::string render_report(const AnalysisReport& report, bool verbose);

}  // namespace quorvik::cli
