#pragma once
// Cuts a raw stream of interleaved little-endian f32 samples, arriving in pieces of any size,
// into whole frames of `channels` values. Bytes that do not yet make a whole frame are
// carried over to the next piece, so the frames do not depend on how the stream was split.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <vector>

#include "foundation/decode_error.h"

namespace quorvik {

class F32FrameCutter {
  public:
    // `channels` must be at least 1.
    explicit F32FrameCutter(uint64_t channels)
        : frame_bytes_(4 * channels), carry_(frame_bytes_), frame_(channels) {}

    // Hands every frame completed by `bytes` to `sink` (a callable taking std::span<const
    // float>), in stream order. Fails with "non-finite PCM sample" at the first frame holding
    // an infinity or a NaN; that frame is not handed over.
    template <typename Sink>
    std::expected<void, DecodeError> feed(std::span<const uint8_t> bytes, Sink&& sink) {
        if (carried_ > 0) {
            const size_t take = std::min(frame_bytes_ - carried_, bytes.size());
            std::memcpy(carry_.data() + carried_, bytes.data(), take);
            carried_ += take;
            bytes = bytes.subspan(take);
            if (carried_ < frame_bytes_) return {};
            carried_ = 0;
            if (!decode_frame(carry_.data())) return non_finite();
            sink(std::span<const float>(frame_));
        }
        while (bytes.size() >= frame_bytes_) {
            if (!decode_frame(bytes.data())) return non_finite();
            sink(std::span<const float>(frame_));
            bytes = bytes.subspan(frame_bytes_);
        }
        std::memcpy(carry_.data(), bytes.data(), bytes.size());
        carried_ = bytes.size();
        return {};
    }

    // Bytes of an incomplete frame still waiting for the rest.
    size_t carried_bytes() const { return carried_; }

  private:
    static std::unexpected<DecodeError> non_finite() {
        return std::unexpected(DecodeError::decode(DecodeSentence::NonFiniteSample));
    }

    // Fills the frame buffer; false when a value has all exponent bits set.
    bool decode_frame(const uint8_t* p) {
        for (float& value : frame_) {
            const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                  static_cast<uint32_t>(p[2]) << 16 |
                                  static_cast<uint32_t>(p[3]) << 24;
            if ((bits & 0x7f800000u) == 0x7f800000u) return false;
            std::memcpy(&value, &bits, sizeof value);
            p += 4;
        }
        return true;
    }

    size_t frame_bytes_;
    std::vector<uint8_t> carry_;
    size_t carried_ = 0;
    std::vector<float> frame_;
};

}  // namespace quorvik
