#pragma once
// Direct 1024-bin MDCT of 2048 sine-windowed samples, and the cutoff test built on it: every
// fourth 1024-sample block of the mono downmix closes a frame (up to 240 frames) whose highest
// bin within 80 dB of its strongest bin is the frame's cutoff.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvik {

// The window and cosine tables, built once per process and read-only afterwards.
class DirectMdct {
  public:
    static constexpr size_t bins = 1024;
    static constexpr size_t length = 2 * bins;

    DirectMdct();

    // The process-wide instance, built on first use; safe to call from any thread.
    static const DirectMdct& shared();

    // Bins whose table entries are stored side by side for each n.
    static constexpr size_t table_chunk = 8;

    float window(size_t n) const { return window_[n]; }
    // cos(((n + 512.5)·π/1024)·(k + 0.5)) in f32.
    float table(size_t k, size_t n) const { return table_[index(k, n)]; }

    // out[k] = Σ over n of (x[n]·window[n])·table(k, n) in f32, added in order of n from -0.
    void transform(std::span<const float, length> x, std::span<float, bins> out) const;

    // The most frames `transform_batch` takes at once.
    static constexpr size_t max_batch = 8;

    // `transform` of up to `max_batch` frames at once: frame f reads x[f·2048, (f+1)·2048)
    // and writes out[f·1024, (f+1)·1024). Every bin of every frame is the same sum in the
    // same order as `transform` gives; the table is read once for the whole batch.
    void transform_batch(std::span<const float> x, std::span<float> out) const;

  private:
    // Chunk by chunk of 8 bins, and within a chunk n by n: a pass over n reads one chunk's
    // entries in storage order and updates its 8 bins at once, each in its own order.
    static size_t index(size_t k, size_t n) {
        return (k / table_chunk) * (table_chunk * length) + n * table_chunk + k % table_chunk;
    }

    std::vector<float> window_;
    std::vector<float> table_;
};

struct MdctCutoffSummary {
    std::optional<double> cutoff_fraction;
    std::optional<float> level_above_cutoff_db;
    std::optional<float> cutoff_share;
};

class MdctCutoffTest {
  public:
    static constexpr uint32_t max_frames = 240;
    static constexpr uint64_t block_stride = 4;
    // A cutoff bin from 942 on (about 92% of half the rate) is no cutoff.
    static constexpr size_t min_full_band_bin = 942;
    // The level above the cutoff is read from this many bins above it on.
    static constexpr size_t level_gap = 8;

    explicit MdctCutoffTest(const DirectMdct& mdct);

    // Appends one mono sample; completed blocks are collected, and every fourth one closes a
    // frame with the block before it. Closed frames wait in a batch of up to
    // `DirectMdct::max_batch` and are transformed together, in frame order.
    void push(float mono);

    // The readers below transform the waiting frames first.
    MdctCutoffSummary summary();

    const DirectMdct& mdct() const { return *mdct_; }
    uint64_t blocks() const { return blocks_; }
    // Frames closed so far, waiting ones included.
    uint32_t frames() const { return frames_; }
    uint32_t cutoff_frames();
    // The coefficients of the last closed frame.
    const std::vector<float>& coefficients();

    // The cutoff bin and level of one frame's coefficients; absent when the frame is silent
    // (strongest bin below 1e-7) or reaches bin 942.
    struct FrameCutoff {
        size_t bin;
        double level_db;
    };
    static std::optional<FrameCutoff> frame_cutoff(std::span<const float> coefficients);

  private:
    void close_frame();
    // Transforms the waiting frames and adds their cutoffs in frame order. The readers above
    // call it too, so the batch is invisible in what they read.
    void settle();

    const DirectMdct* mdct_;
    std::vector<float> previous_;
    std::vector<float> current_;
    // Waiting frames, 2048 samples each, and the coefficients of a transformed batch.
    std::vector<float> batch_input_;
    std::vector<float> batch_output_;
    size_t waiting_ = 0;
    std::vector<float> coefficients_;
    bool has_previous_ = false;
    uint64_t blocks_ = 0;
    uint32_t frames_ = 0;
    uint32_t cutoff_frames_ = 0;
    double cutoff_fraction_sum_ = 0.0;
    double level_above_sum_ = 0.0;
};

}  // namespace quorvik
