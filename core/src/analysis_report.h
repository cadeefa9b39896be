#pragma once
// Everything found about one audio file: file facts, fingerprints, labels, measurements and
// the authenticity verdict. Built only by `analyze_file`, pruned by `apply_selection`, read
// and printed by the command line. A plain value: it owns all it holds.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "analysis/measurements.h"
#include "authenticity_verdict.h"
#include "decode/flac_md5_check.h"

namespace quorvik {

// What the caller passes to `analyze_file`.
struct AnalyzeOptions {
    // Program name or path of ffmpeg for the DSD content check; absent means no content check.
    std::optional<std::string> ffmpeg_path;
    // Compare the MD5 of a FLAC stream's decoded samples with the one its header stores.
    bool verify_flac_md5 = true;
};

struct AnalysisReport {
    static constexpr float minus_infinity = -std::numeric_limits<float>::infinity();

    std::optional<uint64_t> modified_unix_s;
    std::optional<double> bandwidth_hz;
    std::optional<double> bandwidth_fraction;
    std::optional<PhaseSummary> phase;
    std::optional<LoudnessPeaks> loudness_peaks;
    std::string path_display;
    std::string file_name;
    std::string format_label;
    AuthenticityVerdict authenticity_verdict;
    std::optional<std::vector<std::string>> requested_analyses;
    std::optional<std::string> codec_label;
    std::optional<std::vector<double>> dc_offsets;
    double dc_offset_max = 0.0;
    std::optional<std::string> quality_label;
    std::optional<DiscontinuitySummary> discontinuities;
    std::optional<std::string> file_md5;
    std::optional<std::string> file_crc32;
    std::optional<std::string> error;
    std::optional<FlacMd5Check> flac_md5;
    std::optional<uint32_t> bits_per_sample;
    std::optional<uint32_t> bitrate_kbps;
    std::optional<uint32_t> effective_bits;
    std::optional<float> lattice_score;
    std::optional<float> correlation;
    std::optional<float> crest_db;
    std::optional<float> integrated_lufs;
    std::optional<float> loudness_range_lu;
    StereoBalance balance;
    uint64_t clipped_samples = 0;
    uint64_t clip_events = 0;
    float sample_peak = 0.0f;
    float sample_peak_dbfs = minus_infinity;
    float true_peak = 0.0f;
    float true_peak_dbtp = minus_infinity;
    bool clipping_detected = false;
    uint32_t bits_in_use = 0;
    std::optional<bool> grid_below_bits_in_use;
    std::optional<HfStereoSummary> hf_stereo;
    uint64_t channels = 0;
    double duration_s = 0.0;
    uint64_t file_size = 0;
    uint32_t sample_rate = 0;
    bool format_mismatch = false;
    std::optional<bool> mono;
    std::optional<bool> phase_inverted;

    // Turns `requested_analyses` into a mask, rewrites it in canonical form and resets the
    // fields of every analysis not requested. Leaves the report alone when no list is given.
    void apply_selection();
};

}  // namespace quorvik
