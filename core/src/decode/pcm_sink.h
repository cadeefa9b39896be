#pragma once
// A receiver of decoded samples, block by block, for a pass that keeps only what it needs of
// them instead of the whole stream.

#include <cstdint>
#include <span>
#include <vector>

namespace quorvik {

class PcmSink {
  public:
    virtual ~PcmSink() = default;

    // Announces the stream before its first block; a decode that starts over (another route
    // after a failed one) announces it again, and the blocks before are forgotten.
    virtual void begin(uint64_t channels, uint32_t sample_rate) = 0;
    // Interleaved f32 values of whole frames; the view is valid during the call only.
    virtual void push(std::span<const float> values) = 0;
};

// The samples of a whole decode.
struct InterleavedPcm {
    std::vector<float> samples;  // interleaved frame by frame, nominal range -1.0 to 1.0
    uint64_t channels = 0;
    uint32_t sample_rate = 0;  // Hz
};

// The sink that keeps every block: the whole-stream form of a streaming decode.
class PcmCollector final : public PcmSink {
  public:
    void begin(uint64_t channels, uint32_t sample_rate) override {
        pcm.samples.clear();
        pcm.channels = channels;
        pcm.sample_rate = sample_rate;
    }
    void push(std::span<const float> values) override {
        pcm.samples.insert(pcm.samples.end(), values.begin(), values.end());
    }

    InterleavedPcm pcm;
};

}  // namespace quorvik
