#include "transcode/codec_lattice.h"

#include <cmath>
#include <span>

#include "decode/decoder.h"
#include "decode/flac.h"
#include "decode/interleave.h"
#include "decode/open_probe.h"
#include "decode/stream_check.h"
#include "foundation/file_facts.h"
#include "transcode/aac_scan.h"
#include "transcode/lattice_search.h"
#include "transcode/lattice_stream.h"
#include "transcode/mp3.h"

namespace quorvik {

namespace {

DecodeError fail(std::string text) { return DecodeError::decode(std::move(text)); }

// Hands over every buffer the decoder has ready. A buffer the decoder rejects as malformed is
// skipped like a malformed packet.
std::optional<DecodeError> collect_buffers(Decoder& decoder, const SignalSpec& track,
                                           InterleaveBuffer<float>& interleaver, PcmSink& sink,
                                           uint64_t& values_decoded) {
    for (;;) {
        auto buffer = decoder.receive();
        if (!buffer) {
            if (buffer.error().kind == DecoderError::Kind::Malformed) return std::nullopt;
            return DecodeError::decode("decode error: " + buffer.error().description);
        }
        if (!*buffer) return std::nullopt;
        const DecodedBuffer& decoded = **buffer;
        if (decoded.spec.sample_rate != track.sample_rate ||
            decoded.spec.channels() != track.channels()) {
            return DecodeError::decode("stream changed during decoding");
        }
        const std::span<const float> values = interleaver.interleave(decoded);
        for (const float v : values) {
            if (!std::isfinite(v)) return DecodeError::decode("non-finite PCM sample");
        }
        sink.push(values);
        values_decoded += values.size();
    }
}

std::optional<DecodeError> general_second_decode(const std::string& path, PcmSink& sink,
                                                 std::stop_token stop, const FileWatch& watch) {
    auto opened = open_and_probe(path, watch);
    if (!opened) return opened.error();
    const CodecParams& params = opened->codec_params;
    const auto spec = check_track_spec(params.sample_rate, params.channel_mask);
    if (!spec) return spec.error();
    const SignalSpec track = *spec;

    auto decoder = make_decoder(*opened);
    if (!decoder) return decoder.error();

    sink.begin(track.channels(), track.sample_rate);
    InterleaveBuffer<float> interleaver;
    uint64_t values_decoded = 0;
    Packet packet;
    for (;;) {
        if (stop.stop_requested()) return std::nullopt;
        auto next = opened->reader.next_packet(packet);
        if (!next) {
            if (next.error().kind == ReaderError::Kind::EndOfStream) break;
            if (next.error().kind == ReaderError::Kind::ResetRequired) {
                return fail("stream changed during playback");
            }
            return fail("packet error: " + next.error().description);
        }
        if (packet.track_id() != opened->track_id) continue;
        if (auto sent = decoder->send(packet); !sent) {
            if (sent.error().kind == DecoderError::Kind::Malformed) continue;
            return fail("decode error: " + sent.error().description);
        }
        if (auto error = collect_buffers(*decoder, track, interleaver, sink, values_decoded)) {
            return error;
        }
    }
    // Codecs that hold frames back hand them over once told the stream has ended.
    if (auto sent = decoder->send_end(); sent) {
        if (auto error = collect_buffers(*decoder, track, interleaver, sink, values_decoded)) {
            return error;
        }
    } else if (sent.error().kind != DecoderError::Kind::Malformed) {
        return fail("decode error: " + sent.error().description);
    }

    if (values_decoded == 0) return fail("no audio data decoded");
    return std::nullopt;
}

// The search itself, which sees the label and the rate only as the request.
std::optional<LatticeOutcome> search_file(const std::string& path, const LatticeRequest& request,
                                          std::stop_token stop, const FileWatch& watch) {
    if (request.lossy) return std::unexpected(*request.lossy);
    if (!is_lattice_rate(request.sample_rate)) {
        return std::unexpected(LatticeSearchError::unsupported_rate(request.sample_rate));
    }
    LatticeSampleStream stream;
    std::optional<DecodeError> error = stream_second_decode(path, stream, stop, watch);
    if (stop.stop_requested()) return std::nullopt;
    if (error) return std::unexpected(LatticeSearchError::second_decode(error->to_string()));
    LatticeOutcome outcome = stream.finish(LatticeScanners{
        .aac = unless_stopped(&aac::run_scan_threads, stop),
        .mp3 = unless_stopped(&mp3::run_scan_threads, stop),
    });
    // A scan skipped for the stop would pass for a side too short to scan.
    if (stop.stop_requested()) return std::nullopt;
    return outcome;
}

}  // namespace

LatticeRequest lattice_request(const std::optional<std::string>& codec_label,
                               uint32_t sample_rate) {
    return {.lossy = lossy_screen(codec_label), .sample_rate = sample_rate};
}

std::optional<DecodeError> stream_second_decode(const std::string& path, PcmSink& sink,
                                                std::stop_token stop, const FileWatch& watch) {
    if (route_extension(path) == "flac") {
        if (!decode_flac_samples(path, sink, stop, watch)) return std::nullopt;
    }
    return general_second_decode(path, sink, stop, watch);
}

LatticeOutcome search_codec_lattice(const std::string& path,
                                    const std::optional<std::string>& codec_label,
                                    uint32_t sample_rate) {
    // A stop that is never requested: the search always ends with an outcome.
    return *search_codec_lattice(path, codec_label, sample_rate, std::stop_token());
}

std::optional<LatticeOutcome> search_codec_lattice(const std::string& path,
                                                   const std::optional<std::string>& codec_label,
                                                   uint32_t sample_rate, std::stop_token stop,
                                                   const FileWatch& watch) {
    return search_file(path, lattice_request(codec_label, sample_rate), std::move(stop), watch);
}

}  // namespace quorvik
