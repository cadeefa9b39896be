#pragma once
// The records passed between the parts of the codec-lattice search, from each codec's
// parameters to the outcome with the reasons it can end without a score.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode/pcm_sink.h"

namespace quorvik {

// The score a search must exceed to count as evidence, for AAC and MP3 alike.
inline constexpr double lattice_evidence_threshold = 0.031;

// Fixed parameters of one codec's search.
struct LatticeSearchParams {
    uint64_t frames;            // analysis frames to select and scan
    uint64_t multiplier_count;  // gain multipliers tried per band
    double multiplier_min;
    double multiplier_max;
    double threshold;      // evidence when the best score is strictly greater
    uint64_t max_offsets;  // candidate frame offsets to scan, capped by the scan pool

    static LatticeSearchParams aac();
    static LatticeSearchParams mp3();

    bool operator==(const LatticeSearchParams&) const = default;
};

enum class LatticeState : uint8_t {
    NoEvidence = 0,  // ran; best score not above the threshold
    Evidence = 1,    // best score strictly above the threshold
    NotRun = 2,      // did not run to the end
};

// Result of one codec's search. When `state` is NotRun, `score` and `offset` mean nothing.
struct CodecLatticeResult {
    double score = 0.0;   // best share of fitting (band, multiplier) tests, 0 to 1
    uint64_t offset = 0;  // candidate frame offset in samples that reached `score`
    LatticeState state = LatticeState::NotRun;

    static CodecLatticeResult not_run() { return {}; }

    bool operator==(const CodecLatticeResult&) const = default;
};

// Why the codec-lattice search produced no result; owns its text payload.
class LatticeSearchError {
  public:
    enum class Kind { AlreadyLossy, SecondDecode, NoSamples, UnsupportedRate, TooShort };

    static LatticeSearchError already_lossy(std::string codec_label);
    static LatticeSearchError second_decode(std::string decode_error_text);
    static LatticeSearchError no_samples();
    static LatticeSearchError unsupported_rate(uint32_t sample_rate);
    static LatticeSearchError too_short();

    Kind kind() const { return kind_; }
    // The codec label (AlreadyLossy) or the decode error's text (SecondDecode); empty otherwise.
    const std::string& text() const { return text_; }
    // The sample rate in Hz (UnsupportedRate); 0 otherwise.
    uint32_t sample_rate() const { return sample_rate_; }

    // The display text of the error.
    std::string to_string() const;

    bool operator==(const LatticeSearchError&) const = default;

  private:
    LatticeSearchError(Kind kind, std::string text, uint32_t sample_rate)
        : kind_(kind), text_(std::move(text)), sample_rate_(sample_rate) {}

    Kind kind_;
    std::string text_;
    uint32_t sample_rate_;
};

// Result of the whole codec-lattice search.
using LatticeOutcome = std::expected<CodecLatticeResult, LatticeSearchError>;

// A band of MDCT lines, start inclusive, end exclusive.
struct BandPair {
    uint64_t start;
    uint64_t end;

    bool operator==(const BandPair&) const = default;
};

// Band and threshold configuration of one codec's search, lent read-only to every worker.
struct GridScanConfig {
    std::vector<BandPair> long_bands;   // long-block bands
    std::vector<BandPair> short_bands;  // bands of one short window
    std::vector<double> long_thresholds;
    std::vector<double> short_thresholds;
    std::vector<double> multipliers;
};

// Input of one scan worker: read-only views of the caller's data, valid until the pool
// returns, and this worker's range of candidate offsets.
struct ScanJob {
    std::span<const uint64_t> frames;  // selected frame (AAC) or granule (MP3) indices
    std::span<const double> samples;
    const GridScanConfig& config;
    uint64_t first_offset;
    uint64_t end_offset;  // exclusive
};

// The best score of a worker's range and the offset that reached it.
struct OffsetScore {
    double score;
    uint64_t offset;

    bool operator==(const OffsetScore&) const = default;
};

// Absent when the worker gave up: a selected frame did not fit the samples at some offset.
using WorkerResult = std::optional<OffsetScore>;

}  // namespace quorvik
