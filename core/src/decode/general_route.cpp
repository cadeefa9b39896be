#include "decode/general_route.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/analyzer_feed.h"
#include "decode/decoder.h"
#include "decode/interleave.h"
#include "decode/labels.h"
#include "decode/open_probe.h"
#include "decode/stream_check.h"

namespace quorvik {

namespace {

// The per-run state of the packet loop: conversion buffers kept across packets, the integer
// list (emptied per buffer, capacity kept) and the counts the end-of-stream check needs.
class FrameFeed {
  public:
    FrameFeed(AnalyzerFeed& analyzer, uint32_t sample_rate, uint32_t channels,
              std::optional<uint32_t> bits, const detail::FrameObserver& observer)
        : analyzer_(analyzer),
          sample_rate_(sample_rate),
          channels_(channels),
          capture_(bits && *bits >= 1 && *bits <= 32),
          shift_(capture_ ? 32 - *bits : 0),
          integers_allowed_(!bits || (*bits >= 1 && *bits <= 32)),
          observer_(observer) {}

    std::optional<DecodeError> feed(const DecodedBuffer& buffer) {
        if (buffer.spec.sample_rate != sample_rate_ || buffer.spec.channels() != channels_)
            return DecodeError::decode("stream changed during decoding");
        ints_.clear();
        bool with_ints = false;
        std::span<const float> values;
        if (is_float(buffer.format)) {
            values = f32_.interleave(buffer);
            for (float v : values)
                if (!std::isfinite(v)) return DecodeError::decode("non-finite PCM sample");
        } else {
            if (!integers_allowed_) return DecodeError::decode("invalid integer sample width");
            if (capture_) {
                push_shifted_int_samples(ints_, i32_.interleave(buffer), shift_);
                with_ints = true;
            }
            values = f32_.interleave(buffer);
            fed_integers_ = true;
        }
        const size_t frames = values.size() / channels_;
        const std::span<const int32_t> ints(ints_);
        if (observer_) {
            for (size_t i = 0; i < frames; ++i) {
                const auto frame = values.subspan(i * channels_, channels_);
                const auto frame_ints = with_ints
                                            ? std::optional(ints.subspan(i * channels_, channels_))
                                            : std::nullopt;
                observer_(frame, frame_ints);
            }
        }
        const size_t whole = frames * channels_;
        analyzer_.push(values.first(whole),
                       with_ints ? std::optional(ints.first(whole)) : std::nullopt);
        decoded_frames_ += frames;
        longest_buffer_ = std::max<uint64_t>(longest_buffer_, frames);
        return std::nullopt;
    }

    uint64_t decoded_frames() const { return decoded_frames_; }
    uint64_t longest_buffer() const { return longest_buffer_; }
    bool fed_integers() const { return fed_integers_; }

  private:
    AnalyzerFeed& analyzer_;
    const uint32_t sample_rate_;
    const uint32_t channels_;
    const bool capture_;
    const uint32_t shift_;
    const bool integers_allowed_;
    const detail::FrameObserver& observer_;
    InterleaveBuffer<float> f32_;
    InterleaveBuffer<int32_t> i32_;
    std::vector<int32_t> ints_;
    uint64_t decoded_frames_ = 0;
    uint64_t longest_buffer_ = 0;
    bool fed_integers_ = false;
};

// Feeds every buffer the decoder has ready. With `last_words` (the remains of a packet cut
// by the end of the file) a decoder error only ends the stream.
std::optional<DecodeError> drain_buffers(Decoder& decoder, FrameFeed& feed,
                                         bool last_words = false) {
    for (;;) {
        auto buffer = decoder.receive();
        if (!buffer && last_words) return std::nullopt;
        if (!buffer) return DecodeError::decode("decode error: " + buffer.error().description);
        if (!*buffer) return std::nullopt;
        if (auto error = feed.feed(**buffer)) return error;
    }
}

}  // namespace

std::expected<DecodedStream, DecodeError> decode_general_route(const std::string& path,
                                                               const StreamStarted& started,
                                                               const FileWatch& watch) {
    return detail::decode_general_route(path, mask::all, {}, started, watch);
}

std::expected<DecodedStream, DecodeError> detail::decode_general_route(
    const std::string& path, AnalysisMask mask, const FrameObserver& observer,
    const StreamStarted& started, const FileWatch& watch) {
    auto opened = open_and_probe(path, watch);
    if (!opened) return std::unexpected(opened.error());
    OpenedTrack& track = *opened;
    const CodecParams& params = track.codec_params;

    const auto spec = check_track_spec(params.sample_rate, params.channel_mask);
    if (!spec) return std::unexpected(spec.error());
    const uint32_t sample_rate = spec->sample_rate;
    const uint32_t channels = spec->channels();
    const auto codec = codec_label(params);
    const double declared_duration = params.frame_count ? static_cast<double>(*params.frame_count) /
                                                              static_cast<double>(sample_rate)
                                                        : 0.0;

    auto decoder = make_decoder(track);
    if (!decoder) return std::unexpected(decoder.error());

    if (started) started(codec ? std::optional<std::string>(*codec) : std::nullopt, sample_rate);

    Analyzer analyzer(channels, sample_rate, mask);
    AnalyzerFeed blocks(analyzer);
    FrameFeed feed(blocks, sample_rate, channels, params.bits_per_sample, observer);

    // Set when the file ended inside a packet: the container promised more than is there.
    bool cut_short = false;
    // Set when it ended inside a PCM frame, which no whole stream does.
    bool cut_inside_frame = false;
    const auto decode_packets = [&]() -> std::optional<DecodeError> {
        Packet packet;
        for (;;) {
            auto next = track.reader.next_packet(packet);
            if (!next) {
                if (next.error().kind == ReaderError::Kind::EndOfStream) break;
                if (next.error().kind == ReaderError::Kind::ResetRequired)
                    return DecodeError::decode("stream changed during analysis");
                return DecodeError::decode("packet error: " + next.error().description);
            }
            if (packet.track_id() != track.track_id) continue;
            // A packet the file's end cut short is the reader's unexpected end of the file: the
            // stream ends there. Its whole PCM blocks still count; the decoder may reject the
            // rest of a compressed packet without that being the error.
            if (track.reader.cut_short(packet)) {
                cut_short = true;
                cut_inside_frame = track.reader.holds_partial_block(packet);
                if (track.reader.keep_whole_blocks(packet) && decoder->send(packet)) {
                    if (auto error = drain_buffers(*decoder, feed, true)) return error;
                }
                break;
            }
            if (auto sent = decoder->send(packet); !sent)
                return DecodeError::decode("decode error: " + sent.error().description);
            if (auto error = drain_buffers(*decoder, feed)) return error;
        }
        // Codecs that hold frames back hand them over once told the stream has ended.
        if (auto sent = decoder->send_end(); !sent)
            return DecodeError::decode("decode error: " + sent.error().description);
        return drain_buffers(*decoder, feed);
    };
    // Every frame decoded before a failure reaches the analyzer first, so that a fault of a
    // measurement comes before the failure, as when each frame was pushed in turn.
    const std::optional<DecodeError> failure = decode_packets();
    blocks.finish();
    if (failure) return std::unexpected(*failure);

    // Lossy decoders, whose output is float, are not held to the declared count (a lossy
    // codec's count need not match what it delivers), unless the file ended inside a packet.
    // Float PCM is: it decodes to exactly the frames stored.
    const bool frame_count_known =
        params.frame_count.has_value() && (feed.fed_integers() || params.linear_pcm || cut_short);
    if (auto error = check_stream_complete(feed.decoded_frames(), frame_count_known,
                                           params.frame_count.value_or(0)))
        return std::unexpected(*error);
    // A cut inside a frame shows even where the container states no length (a stream written
    // with the length unknown).
    if (cut_inside_frame) return std::unexpected(DecodeError::decode("incomplete audio stream"));
    // Where the container declares no exact count, it may still show that the file was cut or
    // damaged: every stream is held to its closing mark and whole pages, and a stream with
    // integer output also to a duration declared to the container's precision.
    StreamEnd end = params.stream_end;
    if (!feed.fed_integers()) end.duration_s.reset();
    if (auto error =
            check_stream_end(end, feed.decoded_frames(), feed.longest_buffer(), sample_rate))
        return std::unexpected(*error);

    const double duration_s = declared_duration > 0.0 ? declared_duration
                                                      : static_cast<double>(feed.decoded_frames()) /
                                                            static_cast<double>(sample_rate);
    std::optional<std::string> codec_text;
    if (codec) codec_text = std::string(*codec);
    return DecodedStream{std::move(analyzer),
                         format_display_label(path, codec),
                         std::move(codec_text),
                         params.bits_per_sample,
                         channels,
                         duration_s,
                         sample_rate};
}

}  // namespace quorvik
