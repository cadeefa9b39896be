#include "decode/packet_loop.h"

#include <cmath>

#include "decode/interleave.h"
#include "decode/stream_check.h"

namespace quorvik {

namespace {

// The decoder's failure is worded as its stage, "decode error: " beside the reader's "packet
// error: ", and the report shows every Decode error behind "decode error: " as well, so that a
// packet the decoder rejects reads "decode error: decode error: ..." in the report.
DecodeError decoder_failure(const DecoderError& error) {
    return DecodeError::decode(DecodeStage::Decoder, error.description);
}

// One run of the loop: the stream, the policy, the feed and the f32 buffer kept across packets.
class PacketLoop {
  public:
    PacketLoop(GeneralStream& stream, const PacketPolicy& policy, const BufferFeed& feed)
        : stream_(stream), policy_(policy), feed_(feed) {}

    std::expected<PacketLoopEnd, DecodeError> run(const std::stop_token& stop) {
        FormatReader& reader = stream_.track.reader;
        Decoder& decoder = stream_.decoder;
        PacketLoopEnd end;
        Packet packet;
        for (;;) {
            if (stop.stop_requested()) return PacketLoopEnd{.stopped = true};
            auto next = reader.next_packet(packet);
            if (!next) {
                if (next.error().kind == ReaderError::Kind::EndOfStream) break;
                if (next.error().kind == ReaderError::Kind::ResetRequired)
                    return decode_failure(policy_.reset);
                return decode_failure(DecodeStage::Packet, next.error().description);
            }
            if (packet.track_id() != stream_.track.track_id) continue;
            // A packet the file's end cut short is the reader's unexpected end of the file: the
            // stream ends there. Its whole PCM blocks still count; the decoder may reject the
            // rest of a compressed packet without that being the error.
            if (policy_.end_at_cut_packet && reader.cut_short(packet)) {
                end.cut_short = true;
                end.cut_inside_frame = reader.holds_partial_block(packet);
                if (reader.keep_whole_blocks(packet) && decoder.send(packet)) {
                    if (auto drained = drain(true); !drained)
                        return std::unexpected(drained.error());
                }
                break;
            }
            if (auto sent = decoder.send(packet); !sent) {
                if (passed_over(sent.error())) continue;
                return std::unexpected(decoder_failure(sent.error()));
            }
            if (auto drained = drain(); !drained) return std::unexpected(drained.error());
        }
        // Codecs that hold frames back hand them over once told the stream has ended.
        if (auto sent = decoder.send_end(); !sent) {
            if (!passed_over(sent.error())) return std::unexpected(decoder_failure(sent.error()));
        } else if (auto drained = drain(); !drained) {
            return std::unexpected(drained.error());
        }
        return end;
    }

  private:
    bool passed_over(const DecoderError& error) const {
        return policy_.pass_over_malformed && error.kind == DecoderError::Kind::Malformed;
    }

    // Feeds every buffer the decoder has ready. With `last_words` (the remains of a packet cut
    // by the end of the file) a decoder error only ends the stream.
    std::expected<void, DecodeError> drain(bool last_words = false) {
        for (;;) {
            auto buffer = stream_.decoder.receive();
            if (!buffer) {
                if (last_words || passed_over(buffer.error())) return {};
                return std::unexpected(decoder_failure(buffer.error()));
            }
            if (!*buffer) return {};
            if (auto fed = feed(**buffer); !fed) return fed;
        }
    }

    std::expected<void, DecodeError> feed(const DecodedBuffer& buffer) {
        if (buffer.spec.sample_rate != stream_.spec.sample_rate ||
            buffer.spec.channels() != stream_.spec.channels())
            return decode_failure(DecodeSentence::StreamChangedDuringDecoding);
        const std::span<const float> values = f32_.interleave(buffer);
        // Integer samples reach f32 finite; a 64-bit float beyond its range does not.
        if (is_float(buffer.format)) {
            for (const float v : values)
                if (!std::isfinite(v)) return decode_failure(DecodeSentence::NonFiniteSample);
        }
        return feed_(buffer, values);
    }

    GeneralStream& stream_;
    const PacketPolicy& policy_;
    const BufferFeed& feed_;
    InterleaveBuffer<float> f32_;
};

}  // namespace

std::expected<GeneralStream, DecodeError> open_general_stream(const std::string& path,
                                                              const FileWatch& watch) {
    auto opened = open_and_probe(path, watch);
    if (!opened) return std::unexpected(opened.error());
    const CodecParams& params = opened->codec_params;
    const auto spec = check_track_spec(params.sample_rate, params.channel_mask);
    if (!spec) return std::unexpected(spec.error());
    auto decoder = make_decoder(*opened);
    if (!decoder) return std::unexpected(decoder.error());
    return GeneralStream{std::move(*opened), *spec, std::move(*decoder)};
}

std::expected<PacketLoopEnd, DecodeError> run_packet_loop(GeneralStream& stream,
                                                          const PacketPolicy& policy,
                                                          const BufferFeed& feed,
                                                          std::stop_token stop) {
    return PacketLoop(stream, policy, feed).run(stop);
}

}  // namespace quorvik
