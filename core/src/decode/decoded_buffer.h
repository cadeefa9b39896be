#pragma once
// A read-only view of one buffer of decoded audio as a codec hands it over: its sample format,
// signal spec, frame count and capacity, and one plane per channel (planar) or one plane of
// interleaved samples (packed). The view owns nothing; the decoder's buffer must outlive it.

#include <bit>
#include <cstdint>
#include <span>

namespace quorvik {

// Storage formats a decoder can deliver. Narrower integer sources arrive widened into one of the
// signed types with the sample in the most significant bits (24-bit audio in S32, for instance);
// U8 is the only unsigned one.
enum class SampleFormat { U8, S16, S32, S64, F32, F64 };

constexpr bool is_float(SampleFormat f) { return f == SampleFormat::F32 || f == SampleFormat::F64; }

constexpr uint32_t bytes_per_sample(SampleFormat f) {
    switch (f) {
        case SampleFormat::U8:
            return 1;
        case SampleFormat::S16:
            return 2;
        case SampleFormat::S32:
        case SampleFormat::F32:
            return 4;
        case SampleFormat::S64:
        case SampleFormat::F64:
            return 8;
    }
    return 1;
}

// Sample rate and channel mask (one bit per channel position) of a stream or buffer.
struct SignalSpec {
    uint32_t sample_rate = 0;
    uint32_t channel_mask = 0;

    uint32_t channels() const { return static_cast<uint32_t>(std::popcount(channel_mask)); }
    bool operator==(const SignalSpec&) const = default;
};

struct DecodedBuffer {
    SampleFormat format = SampleFormat::F32;
    bool planar = false;
    SignalSpec spec;
    // Frames of valid audio, and frames the buffer has room for (at least `frames`).
    uint64_t frames = 0;
    uint64_t capacity_frames = 0;
    // spec.channels() planes when planar, else one plane of frames x channels samples.
    std::span<const uint8_t* const> planes;
};

}  // namespace quorvik
