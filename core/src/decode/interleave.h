#pragma once
// Decoded buffers converted to interleaved f32 (for the analyses) or i32 (for the bit depth), in
// storage kept across buffers, so a packet loop allocates nothing after its first buffer.

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "decode/decoded_buffer.h"

namespace quorvik {

template <typename T>
class InterleaveBuffer {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, int32_t>);

  public:
    // Converts the buffer's frames (not its capacity) into frames x channels values, value
    // f x channels + c holding frame f of channel c. The view stays valid until the next call
    // or until the InterleaveBuffer goes away. The buffer's channel mask must not be empty.
    // i32 values keep their bits at the top and come from integer formats only; 32- and 64-bit
    // integers reach f32 through f64.
    std::span<const T> interleave(const DecodedBuffer& decoded);

    uint64_t capacity_frames() const { return capacity_frames_; }
    const std::optional<SignalSpec>& spec() const { return spec_; }
    // Identity of the current storage, to observe reuse.
    const T* storage() const { return storage_.data(); }

  private:
    std::vector<T> storage_;
    uint64_t capacity_frames_ = 0;
    std::optional<SignalSpec> spec_;
};

extern template class InterleaveBuffer<float>;
extern template class InterleaveBuffer<int32_t>;

// Appends each sample shifted right arithmetically by (shift mod 32), reserving room for all of
// them first.
void push_shifted_int_samples(std::vector<int32_t>& list, std::span<const int32_t> samples,
                              uint32_t shift);

}  // namespace quorvik
