#pragma once
// The analysis of one audio file: fingerprints, the decode route its extension chooses, the
// streaming measurements, the codec-lattice search and the verdict, all gathered in one
// report. Never fails as a call: every failure becomes report text.

#include <string>

#include "analysis_report.h"
#include "early_lattice.h"

namespace quorvik {

AnalysisReport analyze_file(const std::string& path, const AnalyzeOptions& options);

// The average bit rate in kbit/s of a file of `file_size` bytes lasting `duration_s`;
// absent without a positive duration or when the value is not finite.
std::optional<uint32_t> bitrate_kbps(uint64_t file_size, double duration_s);

namespace detail {

// The analysis with another codec-lattice search in place of the file's own: for tests that
// watch which searches the routes start and which are stopped.
AnalysisReport analyze_file(const std::string& path, const AnalyzeOptions& options,
                            const LatticeSearch& search);

}  // namespace detail

}  // namespace quorvik
