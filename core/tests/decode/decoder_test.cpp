/*
 * Checks that describe_frame turns an FFmpeg audio frame into its own description. Each native
 * sample format maps to a SampleFormat plus a planar flag, and the rate and channel layout become
 * a SignalSpec. Valid and allocated sample counts are kept apart, and the plane pointers must
 * point at the frame's own buffers. Every test frame is owned by a unique_ptr whose deleter calls
 * av_frame_free. stereo_frame builds trimmed frames by allocating for one count and then lowering
 * nb_samples. Frames with no format, or one out of range, must be refused with a fixed error.
 */
#include "decode/decoder.h"

#include <gtest/gtest.h>

#include <memory>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace quorvik {
namespace {

struct FrameDeleter {
    // av_frame_free takes the pointer's address and releases the frame together with its buffers.
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// A stereo 44.1 kHz frame of `format` with room for `room` samples per channel, of which
// `frames` are valid.
FramePtr stereo_frame(AVSampleFormat format, int room, int frames) {
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->sample_rate = 44100;
    av_channel_layout_default(&frame->ch_layout, 2);
    frame->nb_samples = room;
    // Buffers are sized from nb_samples at this point, so room, not frames, decides the capacity.
    // A failed allocation returns nullptr, which the caller's ASSERT_TRUE catches.
    if (av_frame_get_buffer(frame.get(), 1) < 0) return nullptr;
    // Lowering nb_samples afterwards leaves the larger buffer in place, e.g. 100 valid frames in
    // buffers for 256, which is what capacity_frames must report.
    frame->nb_samples = frames;
    return frame;
}

TEST(DescribeFrame, MapsEverySampleFormatWithItsLayout) {
    struct Case {
        AVSampleFormat native;
        SampleFormat format;
        bool planar;
    };
    const Case cases[] = {
        {AV_SAMPLE_FMT_U8, SampleFormat::U8, false},
        {AV_SAMPLE_FMT_S16, SampleFormat::S16, false},
        {AV_SAMPLE_FMT_S32, SampleFormat::S32, false},
        {AV_SAMPLE_FMT_S64, SampleFormat::S64, false},
        {AV_SAMPLE_FMT_FLT, SampleFormat::F32, false},
        {AV_SAMPLE_FMT_DBL, SampleFormat::F64, false},
        {AV_SAMPLE_FMT_U8P, SampleFormat::U8, true},
        {AV_SAMPLE_FMT_S16P, SampleFormat::S16, true},
        {AV_SAMPLE_FMT_S32P, SampleFormat::S32, true},
        {AV_SAMPLE_FMT_S64P, SampleFormat::S64, true},
        {AV_SAMPLE_FMT_FLTP, SampleFormat::F32, true},
        {AV_SAMPLE_FMT_DBLP, SampleFormat::F64, true},
    };
    // Compilation fails if FFmpeg gains a sample format that this table does not list.
    static_assert(std::size(cases) == AV_SAMPLE_FMT_NB);
    for (const auto& c : cases) {
        SCOPED_TRACE(av_get_sample_fmt_name(c.native));
        // A trimmed frame: 100 valid frames in room for 256.
        const FramePtr frame = stereo_frame(c.native, 256, 100);
        ASSERT_TRUE(frame);
        const auto described = describe_frame(*frame);
        ASSERT_TRUE(described.has_value()) << described.error().description;
        EXPECT_EQ(described->format, c.format);
        EXPECT_EQ(described->planar, c.planar);
        EXPECT_EQ(described->spec, (SignalSpec{44100, 0x3}));
        EXPECT_EQ(described->frames, 100u);
        EXPECT_EQ(described->capacity_frames, 256u);
        // Interleaved formats keep all channels in one plane; planar formats have one plane per
        // channel, two here.
        ASSERT_EQ(described->planes.size(), c.planar ? 2u : 1u);
        for (size_t p = 0; p < described->planes.size(); ++p)
            EXPECT_EQ(described->planes[p], frame->extended_data[p]);
    }
}

// Every format FFmpeg defines has a SampleFormat, so no decoder delivers one without; a frame
// built with no format stands in for one.
TEST(DescribeFrame, RefusesAFrameWithoutAKnownSampleFormat) {
    // NONE lies below the valid range and NB one past its end, so both stand outside every known
    // format.
    for (const int format : {int{AV_SAMPLE_FMT_NONE}, int{AV_SAMPLE_FMT_NB}}) {
        FramePtr frame(av_frame_alloc());
        frame->format = format;
        frame->sample_rate = 44100;
        av_channel_layout_default(&frame->ch_layout, 2);
        frame->nb_samples = 16;
        const auto described = describe_frame(*frame);
        ASSERT_FALSE(described.has_value()) << format;
        EXPECT_EQ(described.error().kind, DecoderError::Kind::Other);
        EXPECT_EQ(described.error().description, "unsupported sample format");
    }
}

}  // namespace
}  // namespace quorvik
