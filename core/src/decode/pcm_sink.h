#pragma once
// A receiver of decoded samples, block by block, for a pass that keeps only what it needs of
// them instead of the whole stream.

#include <cstdint>
#include <span>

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

}  // namespace quorvik
