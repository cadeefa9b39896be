#pragma once
// The finished measurements of one stream, as `Analyzer::finish` produces them. An optional
// field with no value means "not requested or not measurable", never zero; the plain fields
// carry the fallback their analysis gives when it did not run.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace quorvik {

struct DiscontinuityEvent {
    double start_s = 0.0;
    double duration_s = 0.0;
    uint16_t channel = 0;  // counted from 1

    bool operator==(const DiscontinuityEvent&) const = default;
};

// At most `capacity` events ordered by start time, then channel, plus the number found.
struct EventLog {
    static constexpr size_t capacity = 32;

    std::vector<DiscontinuityEvent> events;
    uint64_t total = 0;

    bool operator==(const EventLog&) const = default;
};

struct DiscontinuitySummary {
    EventLog clicks;
    EventLog dropouts;

    bool operator==(const DiscontinuitySummary&) const = default;
};

struct StereoBalance {
    enum class State : int32_t {
        NotMeasured = -1,  // or both channels silent
        Measured = 0,
        LeftSilent = 1,   // the right channel not
        RightSilent = 2,  // the left channel not
    };

    State state = State::NotMeasured;
    float balance_db = 0.0f;  // meaningful in state Measured only

    bool operator==(const StereoBalance&) const = default;
};

struct HfStereoSummary {
    float high_ratio_db = 0.0f;
    float mid_ratio_db = 0.0f;
    float suspicious_share = 0.0f;
    bool flagged = false;

    bool operator==(const HfStereoSummary&) const = default;
};

struct WindowPeak {
    double start_s = 0.0;
    float lufs = 0.0f;

    bool operator==(const WindowPeak&) const = default;
};

struct LoudnessPeaks {
    std::optional<WindowPeak> momentary;
    std::optional<WindowPeak> short_term;

    bool operator==(const LoudnessPeaks&) const = default;
};

struct BandPhaseStats {
    uint64_t measured = 0;
    double min_time_s = 0.0;
    double share_le_minus_half = 0.0;
    uint64_t frames = 0;
    float correlation = 0.0f;
    float min_correlation = 0.0f;

    bool operator==(const BandPhaseStats&) const = default;
};

struct BandPhaseRange {
    BandPhaseStats stats;
    double low_hz = 0.0;
    double high_hz = 0.0;

    bool operator==(const BandPhaseRange&) const = default;
};

struct PhaseSummary {
    BandPhaseStats overall;
    std::array<BandPhaseRange, 4> bands;
    double window_s = 0.0;
    double hop_s = 0.0;
    uint64_t fft_frames = 0;

    bool operator==(const PhaseSummary&) const = default;
};

struct Measurements {
    static constexpr float minus_infinity = -std::numeric_limits<float>::infinity();

    std::vector<float> spectrum_db;
    double bandwidth_hz = 0.0;
    double bandwidth_fraction = 0.0;
    std::optional<double> mdct_cutoff_fraction;
    std::optional<float> mdct_level_above_cutoff_db;
    std::optional<float> mdct_cutoff_share;
    std::optional<uint32_t> effective_bits;
    uint32_t bits_in_use = 0;
    std::optional<bool> grid_below_bits_in_use;
    uint64_t clipped_samples = 0;
    uint64_t clip_events = 0;
    bool clipping_detected = false;
    float sample_peak = 0.0f;
    float sample_peak_dbfs = minus_infinity;
    float true_peak = 0.0f;
    float true_peak_dbtp = minus_infinity;
    std::optional<float> crest_db;
    bool mono = false;
    std::optional<float> correlation;
    bool phase_inverted = false;
    StereoBalance balance;
    std::optional<HfStereoSummary> hf_stereo;
    std::optional<float> integrated_lufs;
    std::optional<float> loudness_range_lu;
    std::optional<LoudnessPeaks> loudness_peaks;
    std::optional<std::vector<double>> dc_offsets;
    double dc_offset_max = 0.0;
    std::optional<PhaseSummary> phase;
    std::optional<DiscontinuitySummary> discontinuities;
};

}  // namespace quorvik
