/*
 * Wraps an FFmpeg codec context and one reused frame behind a send and receive interface, and
 * turns the library's error codes into DecoderError values. make_decoder rejects Opus, finds a
 * decoder and opens a context through open_context, which sets the packet time base and CRC
 * checking. send passes packets to the codec, except that a packet carrying an Ogg FLAC STREAMINFO
 * block replaces the context through restart. receive fills the shared frame and describes it with
 * describe_frame, so each buffer's planes point into that frame until the next receive.
 */
#include "decode/decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "decode/ffmpeg_support.h"
#include "decode/ogg_flac_headers.h"

namespace quorvik {

namespace {

// Only exhausted memory counts as Other; every other negative code is classed Malformed, which a
// caller may skip.
DecoderError decoder_error(int code) {
    const auto kind =
        code == AVERROR(ENOMEM) ? DecoderError::Kind::Other : DecoderError::Kind::Malformed;
    return DecoderError{kind, error_text(code)};
}

// The packed counterpart is looked up first, so planar and packed variants share one SampleFormat;
// for example AV_SAMPLE_FMT_FLTP becomes FLT and thus F32. Planarity is read separately in
// describe_frame.
std::optional<SampleFormat> sample_format_of(int format) {
    switch (static_cast<AVSampleFormat>(
        av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format)))) {
        case AV_SAMPLE_FMT_U8:
            return SampleFormat::U8;
        case AV_SAMPLE_FMT_S16:
            return SampleFormat::S16;
        case AV_SAMPLE_FMT_S32:
            return SampleFormat::S32;
        case AV_SAMPLE_FMT_S64:
            return SampleFormat::S64;
        case AV_SAMPLE_FMT_FLT:
            return SampleFormat::F32;
        case AV_SAMPLE_FMT_DBL:
            return SampleFormat::F64;
        default:
            return std::nullopt;
    }
}

using ContextPtr = std::unique_ptr<AVCodecContext, detail::FreeCodecContext>;

// Deleter for the temporary parameters built in restart; avcodec_parameters_free also releases
// their extradata.
struct FreeParameters {
    void operator()(AVCodecParameters* par) const { avcodec_parameters_free(&par); }
};

// A decoder context for the parameters, open. FLAC frames, and MP3 frames that are protected,
// carry a CRC that FFmpeg's decoders check only when asked: without it a damaged frame decodes
// into wrong audio with no error. Other codecs are not checked.
std::expected<ContextPtr, int> open_context(const AVCodec& codec, const AVCodecParameters& par,
                                            AVRational packet_timebase) {
    ContextPtr context(avcodec_alloc_context3(&codec));
    if (!context) return std::unexpected(AVERROR(ENOMEM));
    int r = avcodec_parameters_to_context(context.get(), &par);
    if (r < 0) return std::unexpected(r);
    context->pkt_timebase = packet_timebase;
    // AV_EF_EXPLODE makes a detected CRC mismatch fail the decode call instead of only being
    // logged.
    context->err_recognition = par.codec_id == AV_CODEC_ID_FLAC || par.codec_id == AV_CODEC_ID_MP3
                                   ? AV_EF_CRCCHECK | AV_EF_EXPLODE
                                   : 0;
    // The context is opened only after the parameters are copied, so the decoder sees their
    // extradata, such as a FLAC STREAMINFO block.
    r = avcodec_open2(context.get(), &codec, nullptr);
    if (r < 0) return std::unexpected(r);
    return context;
}

}  // namespace

void detail::FreeCodecContext::operator()(AVCodecContext* context) const {
    avcodec_free_context(&context);
}
void detail::FreeFrame::operator()(AVFrame* frame) const { av_frame_free(&frame); }

Decoder::Decoder(ContextPtr context, FramePtr frame)
    : context_(std::move(context)), frame_(std::move(frame)) {}
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

std::expected<void, DecoderError> Decoder::send(const Packet& packet) {
    const AVPacket& p = *packet.get();
    if (context_->codec_id == AV_CODEC_ID_FLAC) {
        // The mapping packet itself is never sent to the codec, since it holds no audio.
        if (const auto streaminfo = ogg_flac_streaminfo({p.data, static_cast<size_t>(p.size)}))
            return restart(*streaminfo);
    }
    const int r = avcodec_send_packet(context_.get(), &p);
    if (r < 0) return std::unexpected(decoder_error(r));
    return {};
}

// FFmpeg's FLAC decoder reads STREAMINFO only when it is opened: a fresh one replaces it, with
// the parameters it was opened with and the new block as its extra data. It holds no frames
// back, so nothing is lost.
std::expected<void, DecoderError> Decoder::restart(std::span<const uint8_t, 34> streaminfo) {
    const std::unique_ptr<AVCodecParameters, FreeParameters> par(avcodec_parameters_alloc());
    if (!par) return std::unexpected(decoder_error(AVERROR(ENOMEM)));
    int r = avcodec_parameters_from_context(par.get(), context_.get());
    if (r < 0) return std::unexpected(decoder_error(r));
    // The old block is freed and its size zeroed before the new allocation, so a failed allocation
    // still leaves the parameters consistent for their deleter.
    av_freep(&par->extradata);
    par->extradata_size = 0;
    // libavcodec requires zeroed padding after extradata, which av_mallocz provides.
    par->extradata =
        static_cast<uint8_t*>(av_mallocz(streaminfo.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) return std::unexpected(decoder_error(AVERROR(ENOMEM)));
    std::memcpy(par->extradata, streaminfo.data(), streaminfo.size());
    par->extradata_size = static_cast<int>(streaminfo.size());
    // On failure context_ is left untouched, so the decoder keeps decoding with the previous
    // STREAMINFO.
    auto fresh = open_context(*context_->codec, *par, context_->pkt_timebase);
    if (!fresh) return std::unexpected(decoder_error(fresh.error()));
    context_ = std::move(*fresh);
    return {};
}

std::expected<void, DecoderError> Decoder::send_end() {
    // A null packet starts draining; AVERROR_EOF means draining had already begun, so a repeated
    // send_end still succeeds.
    const int r = avcodec_send_packet(context_.get(), nullptr);
    if (r < 0 && r != AVERROR_EOF) return std::unexpected(decoder_error(r));
    return {};
}

std::expected<std::optional<DecodedBuffer>, DecoderError> Decoder::receive() {
    const int r = avcodec_receive_frame(context_.get(), frame_.get());
    // Both cases give an empty optional: before send_end it means another packet is needed, after
    // it that the codec is drained.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return std::optional<DecodedBuffer>();
    if (r < 0) return std::unexpected(decoder_error(r));

    return describe_frame(*frame_);
}

std::expected<DecodedBuffer, DecoderError> describe_frame(const AVFrame& frame) {
    const auto format = sample_format_of(frame.format);
    if (!format)
        return std::unexpected(
            DecoderError{DecoderError::Kind::Other, "unsupported sample format"});
    DecodedBuffer decoded;
    decoded.format = *format;
    decoded.planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame.format)) != 0;
    // Nonpositive values from the frame are clamped to zero here and for the sample count below.
    decoded.spec.sample_rate = frame.sample_rate > 0 ? static_cast<uint32_t>(frame.sample_rate) : 0;
    decoded.spec.channel_mask = channel_mask_of(frame.ch_layout).value_or(0);
    const uint32_t channels = decoded.spec.channels();
    decoded.frames = frame.nb_samples > 0 ? static_cast<uint64_t>(frame.nb_samples) : 0;
    // The decoder sizes its planes for the codec's frame; a trimmed frame keeps that room.
    const uint64_t per_frame =
        uint64_t{bytes_per_sample(*format)} * (decoded.planar ? 1 : channels);
    const uint64_t room = per_frame > 0 && frame.linesize[0] > 0
                              ? static_cast<uint64_t>(frame.linesize[0]) / per_frame
                              : 0;
    // Taking the maximum keeps the capacity at least the frame count when linesize is zero or
    // smaller than the samples.
    decoded.capacity_frames = std::max(room, decoded.frames);
    // Packed audio keeps every channel in one plane; without channels there is no plane at all.
    const size_t plane_count = decoded.planar ? channels : (channels > 0 ? 1 : 0);
    // extended_data is used because a planar frame with more planes than data[] holds keeps the
    // extra ones only there.
    decoded.planes = std::span<const uint8_t* const>(frame.extended_data, plane_count);
    return decoded;
}

std::expected<Decoder, DecodeError> make_decoder(const OpenedTrack& track) {
    const AVCodecParameters& par = *track.codec_params.native;
    // The library could decode Opus, but the program does not offer it.
    if (par.codec_id == AV_CODEC_ID_OPUS)
        return std::unexpected(DecodeError::decode(DecodeSentence::OpusUnsupported));

    const AVCodec* codec = avcodec_find_decoder(par.codec_id);
    if (!codec)
        return std::unexpected(
            DecodeError::decode(DecodeStage::NoDecoder, error_text(AVERROR_DECODER_NOT_FOUND)));
    auto context =
        open_context(*codec, par, track.reader.context()->streams[track.track_id]->time_base);
    if (!context)
        return std::unexpected(
            DecodeError::decode(DecodeStage::NoDecoder, error_text(context.error())));
    // This one frame is filled again by every receive, which is why each buffer is valid only
    // until the next call.
    Decoder::FramePtr frame(av_frame_alloc());
    if (!frame)
        return std::unexpected(
            DecodeError::decode(DecodeStage::NoDecoder, error_text(AVERROR(ENOMEM))));
    return Decoder(std::move(*context), std::move(frame));
}

}  // namespace quorvik
