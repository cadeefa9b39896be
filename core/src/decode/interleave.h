#pragma once
// Conversion of decoded buffers into interleaved samples of one type, f32 for the analyses or
// i32 for the bit-depth capture, in storage that is kept across buffers. The storage is made
// again only when a buffer's capacity exceeds it or the signal spec changes, so a packet loop
// allocates nothing once its first buffer is converted.
//
// f32 values: signed N-bit s becomes s / 2^(N-1), unsigned 8-bit u becomes u / 128 - 1, 32- and
// 64-bit integers go through f64, 32-bit float is copied and 64-bit float rounded to f32.
// i32 values: the sample widened to 32 bits with its bits at the top (unsigned 8-bit re-centred
// by flipping its top bit, 64-bit integers keeping their upper half); they are taken from
// integer formats only, the bit-depth capture having no float source.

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
    // An i32 buffer gives no values for a float format.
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
