#pragma once
// Dynamics blocks: the mean square of every 131072 frames (2^17), from which the crest factor
// of the loudest blocks is formed at the end of the stream.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvik {

class DynamicsMeter {
  public:
    static constexpr uint64_t block_frames = uint64_t{1} << 17;
    // A partial last block counts from a quarter of a block on.
    static constexpr uint64_t min_partial_frames = 32768;

    // Σ x² of one frame in f64, in channel order.
    static double sum_of_squares(std::span<const float> frame);

    // Adds the frame's mean square to the current block.
    void add_frame(double sum_of_squares, size_t width);
    // Completes the current block once it holds `block_frames` frames.
    void close_block();
    // Keeps the last partial block when it is long enough, drops it otherwise.
    void finish_partial_block();

    // Crest factor in dB against the RMS of the loudest fifth of the blocks; absent when there
    // is nothing to measure (no blocks, silence).
    std::optional<float> crest_db(float peak) const;

    const std::vector<double>& blocks() const { return blocks_; }

  private:
    double sum_ = 0.0;
    uint64_t frames_ = 0;
    std::vector<double> blocks_;
};

}  // namespace quorvik
