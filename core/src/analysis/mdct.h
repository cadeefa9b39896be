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

    float window(size_t n) const { return window_[n]; }
    // cos(((n + 512.5)·π/1024)·(k + 0.5)) in f32.
    float table(size_t k, size_t n) const { return table_[n * bins + k]; }

    // out[k] = Σ over n of (x[n]·window[n])·table(k, n) in f32, added in order of n from -0.
    void transform(std::span<const float, length> x, std::span<float, bins> out) const;

private:
    std::vector<float> window_;
    // Stored column by column (index n·1024 + k): every bin keeps its own order of additions
    // while one pass over n updates all bins at once.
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
    // frame with the block before it.
    void push(float mono);

    MdctCutoffSummary summary() const;

    const DirectMdct& mdct() const { return *mdct_; }
    uint64_t blocks() const { return blocks_; }
    uint32_t frames() const { return frames_; }
    uint32_t cutoff_frames() const { return cutoff_frames_; }
    const std::vector<float>& coefficients() const { return coefficients_; }

    // The cutoff bin and level of one frame's coefficients; absent when the frame is silent
    // (strongest bin below 1e-7) or reaches bin 942.
    struct FrameCutoff {
        size_t bin;
        double level_db;
    };
    static std::optional<FrameCutoff> frame_cutoff(std::span<const float> coefficients);

private:
    void analyse_frame();

    const DirectMdct* mdct_;
    std::vector<float> previous_;
    std::vector<float> current_;
    std::vector<float> input_;
    std::vector<float> coefficients_;
    bool has_previous_ = false;
    uint64_t blocks_ = 0;
    uint32_t frames_ = 0;
    uint32_t cutoff_frames_ = 0;
    double cutoff_fraction_sum_ = 0.0;
    double level_above_sum_ = 0.0;
};

}  // namespace quorvik
