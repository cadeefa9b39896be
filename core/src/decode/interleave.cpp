/*
 * Converts decoded buffers, planar or packed and of any sample format, into interleaved f32 or
 * top-aligned i32. A switch on the runtime format picks a compile-time source type. A pair of
 * source and target types picks the per-sample conversion. Storage is reallocated only when the
 * signal spec changes or a buffer needs more frames than it holds.
 */
#include "decode/interleave.h"

#include <algorithm>
#include <cstring>

namespace quorvik {

namespace {

// memcpy reads the sample from the raw byte plane without assuming alignment.
template <typename S>
S load(const uint8_t* plane, uint64_t index) {
    S value;
    std::memcpy(&value, plane + index * sizeof(S), sizeof(S));
    return value;
}

template <typename T, typename S>
T convert(S s) {
    if constexpr (std::is_same_v<T, float>) {
        // Unsigned 8-bit has its zero at 128: 0 gives -1.0, 128 gives 0.0, and 255 gives
        // 0.9921875.
        if constexpr (std::is_same_v<S, uint8_t>) return static_cast<float>(s) / 128.0f - 1.0f;
        if constexpr (std::is_same_v<S, int16_t>) return static_cast<float>(s) / 32768.0f;
        // The division happens in double so a 32- or 64-bit value is rounded once, to float, at
        // the end.
        if constexpr (std::is_same_v<S, int32_t>)
            return static_cast<float>(static_cast<double>(s) / 2147483648.0);
        if constexpr (std::is_same_v<S, int64_t>)
            return static_cast<float>(static_cast<double>(s) / 9223372036854775808.0);
        if constexpr (std::is_same_v<S, float>) return s;
        if constexpr (std::is_same_v<S, double>) return static_cast<float>(s);
    } else {
        // Flipping the top bit makes the byte signed, and the shift puts it in the top 8 bits:
        // 0x80 gives 0 and 0xFF gives 0x7F000000.
        if constexpr (std::is_same_v<S, uint8_t>)
            return static_cast<int32_t>(static_cast<uint32_t>(s ^ 0x80u) << 24);
        // The 16-bit pattern moves to the top half: -1 (0xFFFF) gives 0xFFFF0000, which is -65536.
        if constexpr (std::is_same_v<S, int16_t>)
            return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(s)) << 16);
        if constexpr (std::is_same_v<S, int32_t>) return s;
        // Keeps the top 32 bits of a 64-bit sample.
        if constexpr (std::is_same_v<S, int64_t>) return static_cast<int32_t>(s >> 32);
    }
}

template <typename T, typename S>
void convert_frames(const DecodedBuffer& decoded, uint32_t channels, T* out) {
    const uint64_t frames = decoded.frames;
    // A planar buffer has one plane per channel, read at frame index f. A packed buffer has its
    // one plane read at i over frames x channels.
    if (decoded.planar) {
        for (uint32_t c = 0; c < channels; ++c) {
            const uint8_t* plane = decoded.planes[c];
            for (uint64_t f = 0; f < frames; ++f)
                out[f * channels + c] = convert<T>(load<S>(plane, f));
        }
    } else {
        const uint8_t* plane = decoded.planes[0];
        const uint64_t n = frames * channels;
        for (uint64_t i = 0; i < n; ++i) out[i] = convert<T>(load<S>(plane, i));
    }
}

template <typename T>
void convert_any(const DecodedBuffer& decoded, uint32_t channels, T* out) {
    switch (decoded.format) {
        case SampleFormat::U8:
            return convert_frames<T, uint8_t>(decoded, channels, out);
        case SampleFormat::S16:
            return convert_frames<T, int16_t>(decoded, channels, out);
        case SampleFormat::S32:
            return convert_frames<T, int32_t>(decoded, channels, out);
        case SampleFormat::S64:
            return convert_frames<T, int64_t>(decoded, channels, out);
        case SampleFormat::F32:
            // Float sources are converted only into float output; for i32 output nothing is
            // written.
            if constexpr (std::is_same_v<T, float>)
                convert_frames<T, float>(decoded, channels, out);
            return;
        case SampleFormat::F64:
            if constexpr (std::is_same_v<T, float>)
                convert_frames<T, double>(decoded, channels, out);
            return;
    }
}

}  // namespace

template <typename T>
std::span<const T> InterleaveBuffer<T>::interleave(const DecodedBuffer& decoded) {
    if constexpr (std::is_same_v<T, int32_t>) {
        if (is_float(decoded.format)) return {};
    }
    const uint32_t channels = decoded.spec.channels();
    // Storage is sized for the larger of the buffer's capacity and its frame count.
    const uint64_t capacity = std::max(decoded.capacity_frames, decoded.frames);
    // Storage is kept only when a spec is already set, it matches, and the capacity suffices, so
    // the first call always allocates.
    const bool reuse = spec_ && capacity <= capacity_frames_ && *spec_ == decoded.spec;
    if (!reuse) {
        storage_ = std::vector<T>(capacity * channels);
        capacity_frames_ = capacity;
        spec_ = decoded.spec;
    }
    convert_any<T>(decoded, channels, storage_.data());
    return std::span<const T>(storage_.data(), decoded.frames * channels);
}

template class InterleaveBuffer<float>;
template class InterleaveBuffer<int32_t>;

void push_shifted_int_samples(std::vector<int32_t>& list, std::span<const int32_t> samples,
                              uint32_t shift) {
    // The modulo keeps the shift defined, so a shift of 32 becomes 0. With 16-bit samples the
    // shift is 16, and 0x7FFF0000 gives 32767.
    const uint32_t s = shift % 32;
    list.reserve(list.size() + samples.size());
    for (int32_t v : samples) list.push_back(v >> s);
}

}  // namespace quorvik
