#pragma once
// True-peak meter: the largest magnitude of the samples and of their four-times oversampled
// values (a 48-tap polyphase FIR) over all channels, in full-scale units.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvik {

class TruePeakMeter {
  public:
    static constexpr size_t taps = 48;
    static constexpr size_t phases = 4;
    static constexpr size_t history_length = taps / phases;
    // Zero frames pushed at the end so that the last samples reach every tap.
    static constexpr size_t flush_frames = history_length - 1;

    // The interpolation filter g[0..47]; phase p uses g[4k + p] against history entry k.
    static const std::array<float, taps>& coefficients();

    // One history per channel, max(1, channels) of them.
    explicit TruePeakMeter(uint64_t channels);

    // Samples a channel collects before they are interpolated together.
    static constexpr size_t block_frames = 256;

    // Values beyond the number of histories are ignored; the histories of missing channels
    // stay as they are.
    void process(std::span<const float> frame);

    // Runs the zero-frame flush; call once after the last real frame.
    void flush();

    // The peak over every frame processed so far; interpolates what the channels collected.
    float peak();

  private:
    // Interpolates the samples channel c collected. `peak` calls it too, so the collection
    // is invisible in what it reads.
    void settle(size_t c);

    static constexpr size_t line_length = history_length - 1 + block_frames;

    // Per channel, the history's 11 older samples (oldest first) followed by the samples
    // collected since: channel c's line starts at c·line_length.
    std::vector<float> lines_;
    std::vector<size_t> collected_;
    float peak_ = 0.0f;
};

}  // namespace quorvik
