/*
 * Checks how decoded sample buffers become interleaved f32 or i32 arrays, and the checks that
 * decide whether a decode ended complete. Planes builds a DecodedBuffer over vectors of typed
 * samples, so each test controls format, planarity, spec, frame count and capacity.
 * InterleaveBuffer is fed these buffers, and the spans it returns are compared element by element.
 * The remaining tests call push_shifted_int_samples, check_stream_complete, check_stream_end and
 * check_track_spec directly with tables of inputs and expected results.
 */
#include "decode/interleave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <expected>
#include <limits>

#include "decode/stream_check.h"

namespace quorvik {
namespace {

// Decoded-buffer stand-in over typed planes.
template <typename S>
struct Planes {
    explicit Planes(std::vector<std::vector<S>> planes) : data(std::move(planes)) {}

    std::vector<std::vector<S>> data;
    std::vector<const uint8_t*> pointers;

    DecodedBuffer buffer(SampleFormat format, bool planar, SignalSpec spec, uint64_t frames,
                         uint64_t capacity) {
        // Cleared first so that repeated calls give one pointer per plane rather than a growing
        // list.
        pointers.clear();
        // A packed buffer is one plane holding all channels; a planar buffer has one plane per
        // channel.
        for (auto& plane : data) pointers.push_back(reinterpret_cast<const uint8_t*>(plane.data()));
        return DecodedBuffer{format, planar, spec, frames, capacity, pointers};
    }
};

template <typename T>
std::vector<T> to_vector(std::span<const T> values) {
    return {values.begin(), values.end()};
}

// 44.1 kHz with mask 0x3, two channels.
constexpr SignalSpec stereo44{44100, 0x3};

TEST(InterleaveBuffer, ConvertsEachIntegerFormatExactly) {
    // Extremes and a mid value of every integer storage, f32 and i32 side by side.
    {
        Planes<uint8_t> p({{0, 128, 255}});
        auto b = p.buffer(SampleFormat::U8, false, {8000, 0x4}, 3, 3);
        InterleaveBuffer<float> f;
        InterleaveBuffer<int32_t> i;
        // U8 is offset binary: 128 is zero, 0 gives -1.0 and 255 gives 127/128. The i32 form moves
        // the signed value into the top byte.
        EXPECT_EQ(to_vector(f.interleave(b)), (std::vector<float>{-1.0f, 0.0f, 127.0f / 128.0f}));
        EXPECT_EQ(to_vector(i.interleave(b)), (std::vector<int32_t>{INT32_MIN, 0, 127 << 24}));
    }
    {
        Planes<int16_t> p({{-32768, 1, 32767}});
        auto b = p.buffer(SampleFormat::S16, false, {8000, 0x4}, 3, 3);
        InterleaveBuffer<float> f;
        InterleaveBuffer<int32_t> i;
        EXPECT_EQ(to_vector(f.interleave(b)),
                  (std::vector<float>{-1.0f, 1.0f / 32768.0f, 32767.0f / 32768.0f}));
        // Integers are left-aligned into 32 bits, so 1 becomes 1 << 16.
        EXPECT_EQ(to_vector(i.interleave(b)),
                  (std::vector<int32_t>{INT32_MIN, 1 << 16, 32767 << 16}));
    }
    {
        // 2^31 - 1 rounds to 1.0 in f32 only after the exact f64 quotient.
        Planes<int32_t> p({{INT32_MIN, 256, INT32_MAX}});
        auto b = p.buffer(SampleFormat::S32, false, {8000, 0x4}, 3, 3);
        InterleaveBuffer<float> f;
        InterleaveBuffer<int32_t> i;
        // 256 / 2^31 is exactly 2^-23.
        EXPECT_EQ(to_vector(f.interleave(b)), (std::vector<float>{-1.0f, 0x1p-23f, 1.0f}));
        EXPECT_EQ(to_vector(i.interleave(b)), (std::vector<int32_t>{INT32_MIN, 256, INT32_MAX}));
    }
    {
        Planes<int64_t> p({{INT64_MIN, int64_t{5} << 32}});
        auto b = p.buffer(SampleFormat::S64, false, {8000, 0x4}, 2, 2);
        InterleaveBuffer<float> f;
        InterleaveBuffer<int32_t> i;
        // The i32 form of S64 keeps the top 32 bits, so 5 << 32 gives 5, and the float form is 5 *
        // 2^-31.
        EXPECT_EQ(to_vector(f.interleave(b)), (std::vector<float>{-1.0f, 5.0f * 0x1p-31f}));
        EXPECT_EQ(to_vector(i.interleave(b)), (std::vector<int32_t>{INT32_MIN, 5}));
    }
}

TEST(InterleaveBuffer, ConvertsFloatFormats) {
    Planes<double> p({{0.25, 1e300, -2.0}});
    auto b = p.buffer(SampleFormat::F64, false, {8000, 0x4}, 3, 3);
    InterleaveBuffer<float> f;
    auto v = f.interleave(b);
    EXPECT_EQ(v[0], 0.25f);
    EXPECT_TRUE(std::isinf(v[1]));  // beyond the f32 range
    EXPECT_EQ(v[2], -2.0f);
    InterleaveBuffer<int32_t> i;
    EXPECT_TRUE(i.interleave(b).empty());  // the bit-depth capture takes integers only

    Planes<float> q({{0.5f, std::numeric_limits<float>::quiet_NaN()}});
    auto c = q.buffer(SampleFormat::F32, false, {8000, 0x4}, 2, 2);
    auto w = f.interleave(c);
    EXPECT_EQ(w[0], 0.5f);
    EXPECT_TRUE(std::isnan(w[1]));
}

// Planar and packed layouts of the same samples must give identical frame-by-frame output. A
// capacity of 4 with 3 frames shows that only frames is used.
TEST(InterleaveBuffer, InterleavesPlanesFrameByFrame) {
    Planes<int16_t> planar({{1, 2, 3}, {-1, -2, -3}});
    Planes<int16_t> packed({{1, -1, 2, -2, 3, -3}});
    InterleaveBuffer<int32_t> a, b;
    auto from_planes = a.interleave(planar.buffer(SampleFormat::S16, true, stereo44, 3, 4));
    auto from_packed = b.interleave(packed.buffer(SampleFormat::S16, false, stereo44, 3, 4));
    const std::vector<int32_t> expected{1 << 16, -1 << 16, 2 << 16, -2 << 16, 3 << 16, -3 << 16};
    EXPECT_EQ(to_vector(from_planes), expected);
    EXPECT_EQ(to_vector(from_packed), expected);
}

TEST(InterleaveBuffer, ReusesStorageUntilCapacityOrSpecChanges) {
    Planes<float> p({std::vector<float>(8, 0.5f), std::vector<float>(8, -0.5f)});
    InterleaveBuffer<float> buffer;
    // No storage and no spec exist before the first call.
    EXPECT_EQ(buffer.storage(), nullptr);
    EXPECT_FALSE(buffer.spec().has_value());

    EXPECT_EQ(buffer.interleave(p.buffer(SampleFormat::F32, true, stereo44, 6, 6)).size(), 12u);
    const float* first = buffer.storage();
    // Capacity follows the buffer's capacity, 6, not its frame count.
    EXPECT_EQ(buffer.capacity_frames(), 6u);

    // A shorter buffer of the same spec reuses the storage; only its frames are returned.
    EXPECT_EQ(buffer.interleave(p.buffer(SampleFormat::F32, true, stereo44, 2, 6)).size(), 4u);
    EXPECT_EQ(buffer.storage(), first);
    EXPECT_EQ(buffer.interleave(p.buffer(SampleFormat::F32, true, stereo44, 5, 5)).size(), 10u);
    EXPECT_EQ(buffer.storage(), first);

    // A larger capacity, then a different rate, then a different mask of the same width.
    buffer.interleave(p.buffer(SampleFormat::F32, true, stereo44, 8, 8));
    EXPECT_EQ(buffer.capacity_frames(), 8u);
    const float* second = buffer.storage();
    EXPECT_NE(second, nullptr);
    buffer.interleave(p.buffer(SampleFormat::F32, true, {48000, 0x3}, 8, 8));
    // Same capacity but a new rate, so the recorded spec is replaced.
    EXPECT_EQ(buffer.spec(), (SignalSpec{48000, 0x3}));
    buffer.interleave(p.buffer(SampleFormat::F32, true, {48000, 0x600}, 8, 8));
    EXPECT_EQ(buffer.spec(), (SignalSpec{48000, 0x600}));
    // Index 1 is the second plane's first sample, -0.5, so interleaving still works after the mask
    // change.
    EXPECT_EQ(buffer.interleave(p.buffer(SampleFormat::F32, true, {48000, 0x600}, 8, 8))[1], -0.5f);
}

TEST(PushShiftedIntSamples, AppendsArithmeticShifts) {
    std::vector<int32_t> list{7};
    const std::vector<int32_t> samples{INT32_MIN, -256, 255, 0x7fffff00};
    // Arithmetic shift by 8: INT32_MIN gives -2^23, -256 gives -1, 255 gives 0, and the existing 7
    // stays in front.
    push_shifted_int_samples(list, samples, 8);
    EXPECT_EQ(list, (std::vector<int32_t>{7, -8388608, -1, 0, 0x7fffff}));
    list.clear();
    push_shifted_int_samples(list, samples, 32);  // shift mod 32
    EXPECT_EQ(list, samples);
}

// Zero frames fails as "no audio" whatever the other arguments are. Otherwise, falling short of
// the declared count fails only when the second argument is true.
TEST(CheckStreamComplete, NeedsAudioAndTheDeclaredFrames) {
    const std::unexpected no_audio(DecodeError::decode("no audio data decoded"));
    EXPECT_EQ(check_stream_complete(0, true, 0), no_audio);
    EXPECT_EQ(check_stream_complete(0, false, 5), no_audio);
    EXPECT_EQ(check_stream_complete(10, true, 11),
              std::unexpected(DecodeError::decode("incomplete audio stream")));
    EXPECT_TRUE(check_stream_complete(12, true, 11));
    EXPECT_TRUE(check_stream_complete(11, true, 11));
    EXPECT_TRUE(check_stream_complete(10, false, 11));
}

// At 1024 Hz a precision of 1/1024 s is one frame: with blocks of 100 frames, a stream
// declared as 1 s may end 101 frames short, not 102.
TEST(CheckStreamEnd, UnclosedDamagedOrShortOfTheDurationBeyondItsPrecisionAndOneBlock) {
    const std::unexpected incomplete(DecodeError::decode("incomplete audio stream"));
    // StreamEnd{} with one frame passes, so a default StreamEnd counts as closed and intact.
    StreamEnd open;
    open.closed = false;
    StreamEnd damaged;
    damaged.intact = false;
    const StreamEnd one_second{.closed = true, .duration_s = 1.0, .precision_s = 1.0 / 1024};
    struct Case {
        StreamEnd end;
        uint64_t frames;
        std::expected<void, DecodeError> expected;
    };
    // With one_second the allowed shortfall is 1024 * (1/1024) = 1 frame of precision plus one
    // block of 100. So 1024 - 101 = 923 passes, 922 fails, and 2000 frames is not too long.
    const Case cases[] = {
        {StreamEnd{}, 1, {}},
        {open, 1, incomplete},
        {open, 1u << 20, incomplete},
        {one_second, 1024, {}},
        {one_second, 2000, {}},
        {one_second, 923, {}},
        {one_second, 922, incomplete},
        {StreamEnd{.closed = false, .duration_s = 1.0, .precision_s = 0.0}, 1024, incomplete},
        {damaged, 1u << 20, incomplete},
        {StreamEnd{.intact = false, .duration_s = 1.0, .precision_s = 0.0}, 1024, incomplete},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(check_stream_end(cases[i].end, cases[i].frames, 100, 1024), cases[i].expected)
            << "case " << i;
    }
    // Without a block decoded only the precision is allowed.
    EXPECT_TRUE(check_stream_end(one_second, 1023, 0, 1024));
    // With block 0 only the single precision frame is allowed, so 1023 passes and 1022 fails.
    EXPECT_EQ(check_stream_end(one_second, 1022, 0, 1024), incomplete);
}

// FFmpeg's choice of the default track already skips audio without a rate, so no file reaches
// the rate check; a track with more channels than the mask can hold has no mask.
TEST(CheckTrackSpec, NeedsARateThenAChannelMask) {
    using Spec = std::expected<SignalSpec, DecodeError>;
    const auto no_rate = std::unexpected(DecodeError::decode("missing sample rate"));
    const auto no_layout = std::unexpected(DecodeError::decode("missing channel layout"));
    struct Case {
        std::optional<uint32_t> rate;
        std::optional<uint32_t> mask;
        Spec expected;
    };
    // A rate of 0 counts as missing just like nullopt, and a mask of 0 just like no mask.
    const Case cases[] = {
        {std::nullopt, 0x3, no_rate},
        {0, 0x3, no_rate},
        {std::nullopt, std::nullopt, no_rate},  // the rate is checked first
        {0, 0, no_rate},
        {44100, std::nullopt, no_layout},
        {44100, 0, no_layout},
        {1, 0x1, SignalSpec{1, 0x1}},
        {96000, 0x4, SignalSpec{96000, 0x4}},  // front centre alone
        {48000, 0x80000003, SignalSpec{48000, 0x80000003}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(check_track_spec(cases[i].rate, cases[i].mask), cases[i].expected)
            << "case " << i;
    }
}

}  // namespace
}  // namespace quorvik
