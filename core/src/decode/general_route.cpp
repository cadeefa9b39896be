#include "decode/general_route.h"

#include <algorithm>
#include <span>
#include <vector>

#include "analysis/analyzer_feed.h"
#include "decode/interleave.h"
#include "decode/labels.h"
#include "decode/open_probe.h"
#include "decode/packet_loop.h"
#include "decode/stream_check.h"

namespace quorvik {

namespace {

// The route fails at the first packet the decoder rejects, and ends the stream at a packet the
// file's end cut short, which the end-of-stream checks then see.
constexpr PacketPolicy route_policy{
    .reset = DecodeSentence::StreamChangedDuringAnalysis,
    .pass_over_malformed = false,
    .end_at_cut_packet = true,
};

// The per-run state of the route's feed: the i32 buffer kept across packets, the integer list
// (emptied per buffer, capacity kept) and the counts the end-of-stream check needs.
class FrameFeed {
  public:
    FrameFeed(AnalyzerFeed& analyzer, uint32_t channels, std::optional<uint32_t> bits,
              const detail::FrameObserver& observer)
        : analyzer_(analyzer),
          channels_(channels),
          capture_(bits && *bits >= 1 && *bits <= 32),
          shift_(capture_ ? 32 - *bits : 0),
          integers_allowed_(!bits || (*bits >= 1 && *bits <= 32)),
          observer_(observer) {}

    // `values` is the buffer as f32, checked by the packet loop.
    std::expected<void, DecodeError> feed(const DecodedBuffer& buffer,
                                          std::span<const float> values) {
        ints_.clear();
        bool with_ints = false;
        if (!is_float(buffer.format)) {
            if (!integers_allowed_) return decode_failure(DecodeSentence::InvalidIntegerWidth);
            if (capture_) {
                push_shifted_int_samples(ints_, i32_.interleave(buffer), shift_);
                with_ints = true;
            }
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
        return {};
    }

    uint64_t decoded_frames() const { return decoded_frames_; }
    uint64_t longest_buffer() const { return longest_buffer_; }
    bool fed_integers() const { return fed_integers_; }

  private:
    AnalyzerFeed& analyzer_;
    const uint32_t channels_;
    const bool capture_;
    const uint32_t shift_;
    const bool integers_allowed_;
    const detail::FrameObserver& observer_;
    InterleaveBuffer<int32_t> i32_;
    std::vector<int32_t> ints_;
    uint64_t decoded_frames_ = 0;
    uint64_t longest_buffer_ = 0;
    bool fed_integers_ = false;
};

}  // namespace

std::expected<DecodedStream, DecodeError> decode_general_route(const std::string& path,
                                                               const StreamStarted& started,
                                                               const FileWatch& watch) {
    return detail::decode_general_route(path, mask::all, {}, started, watch);
}

std::expected<DecodedStream, DecodeError> detail::decode_general_route(
    const std::string& path, AnalysisMask mask, const FrameObserver& observer,
    const StreamStarted& started, const FileWatch& watch) {
    auto opened = open_general_stream(path, watch);
    if (!opened) return std::unexpected(opened.error());
    GeneralStream& stream = *opened;
    const CodecParams& params = stream.track.codec_params;
    const uint32_t sample_rate = stream.spec.sample_rate;
    const uint32_t channels = stream.spec.channels();
    const auto codec = codec_label(params);
    const double declared_duration = params.frame_count ? static_cast<double>(*params.frame_count) /
                                                              static_cast<double>(sample_rate)
                                                        : 0.0;

    if (started) started(codec ? std::optional<std::string>(*codec) : std::nullopt, sample_rate);

    Analyzer analyzer(channels, sample_rate, mask);
    AnalyzerFeed blocks(analyzer);
    FrameFeed feed(blocks, channels, params.bits_per_sample, observer);

    // Every frame decoded before a failure reaches the analyzer first, so that a fault of a
    // measurement comes before the failure, as when each frame was pushed in turn.
    const auto loop = run_packet_loop(
        stream, route_policy, [&](const DecodedBuffer& buffer, std::span<const float> values) {
            return feed.feed(buffer, values);
        });
    blocks.finish();
    if (!loop) return std::unexpected(loop.error());

    // Lossy decoders, whose output is float, are not held to the declared count (a lossy
    // codec's count need not match what it delivers), unless the file ended inside a packet:
    // the container promised more than is there. Float PCM is: it decodes to exactly the frames
    // stored.
    const bool frame_count_known = params.frame_count.has_value() &&
                                   (feed.fed_integers() || params.linear_pcm || loop->cut_short);
    if (auto complete = check_stream_complete(feed.decoded_frames(), frame_count_known,
                                              params.frame_count.value_or(0));
        !complete)
        return std::unexpected(complete.error());
    // A cut inside a frame shows even where the container states no length (a stream written
    // with the length unknown).
    if (loop->cut_inside_frame) return decode_failure(DecodeSentence::IncompleteStream);
    // Where the container declares no exact count, it may still show that the file was cut or
    // damaged: every stream is held to its closing mark and whole pages, and a stream with
    // integer output also to a duration declared to the container's precision.
    StreamEnd end = params.stream_end;
    if (!feed.fed_integers()) end.duration_s.reset();
    if (auto ended =
            check_stream_end(end, feed.decoded_frames(), feed.longest_buffer(), sample_rate);
        !ended)
        return std::unexpected(ended.error());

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
