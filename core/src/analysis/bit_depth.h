#pragma once
// Bit depth of the native integer samples: the bits really in use (no low bits always zero),
// and the coarsest quantisation grid a channel's samples cluster on densely.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace quorvik {

// The hypothesis that a channel's samples lie near multiples of 2^shift.
struct GridCandidate {
    int64_t min_quotient = std::numeric_limits<int64_t>::max();
    int64_t max_quotient = std::numeric_limits<int64_t>::min();
    uint64_t occupancy = 0;  // bit (q mod 64) for every quotient q of the current run
    uint32_t shift = 0;
    uint32_t run_length = 0;
    uint32_t score = 0;  // completed runs that used the grid densely
};

struct ChannelBitDepth {
    static constexpr uint32_t min_shift = 6;
    static constexpr uint32_t max_shift = 24;

    ChannelBitDepth();

    // Takes one sample of the channel; candidates whose grid it leaves are dropped.
    void add(int32_t sample);
    // The same as `add` for each sample in order, one candidate at a time over the block
    // (the candidates do not depend on each other).
    void add_block(std::span<const int32_t> samples);

    std::vector<GridCandidate> candidates;
    uint32_t or_bits = 0;
};

struct BitDepthSummary {
    uint32_t effective_bits = 0;
    uint32_t bits_in_use = 0;
    bool grid_below_bits_in_use = false;
};

class BitDepthAnalyzer {
  public:
    // Samples per run of a candidate.
    static constexpr uint32_t run_samples = 4096;
    // A run uses its grid densely with a quotient range of 64 or more and 32 of the 64
    // residues occupied.
    static constexpr int64_t dense_quotient_range = 64;
    static constexpr int dense_residues = 32;
    // Complete dense runs a candidate needs before it counts.
    static constexpr uint32_t min_score = 3;
    // The shallowest grid estimate reported.
    static constexpr uint32_t min_grid_bits = 8;

    // One channel record per channel, max(1, channels) of them.
    explicit BitDepthAnalyzer(uint64_t channels);

    // Frames collected before the channel records take them, one channel at a time.
    static constexpr size_t block_frames = 1024;

    // Takes the integer samples of one frame of non-zero width; a frame without them, or
    // with another count than the channel records, leaves the analysis without a result.
    void push_frame(std::optional<std::span<const int32_t>> ints);

    // Absent unless the container bits are known (1 to 32) and every frame brought integer
    // samples. Hands the collected frames to the channel records first.
    std::optional<BitDepthSummary> summary(std::optional<uint32_t> container_bits);

    // The channel records, with every frame pushed so far taken.
    const std::vector<ChannelBitDepth>& channels();

  private:
    // Hands the collected frames to the channel records. The readers above call it too, so
    // the collection is invisible in what they read.
    void settle();

    std::vector<ChannelBitDepth> channels_;
    // Collected samples, channel by channel: channel c's at [c·block_frames, ...).
    std::vector<int32_t> collected_;
    size_t collected_frames_ = 0;
    bool ints_seen_ = false;
    bool ints_consistent_ = true;
};

// Container bits minus the trailing zero bits of the OR of the samples (within the container
// width), at least 1; 1 for digital silence.
uint32_t bits_in_use(uint32_t or_bits, uint32_t container_bits);

}  // namespace quorvik
