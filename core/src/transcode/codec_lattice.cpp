#include "transcode/codec_lattice.h"

#include <bit>
#include <cmath>
#include <vector>

#include "decode/decoder.h"
#include "decode/flac.h"
#include "decode/interleave.h"
#include "decode/open_probe.h"
#include "file_facts.h"
#include "transcode/aac_scan.h"
#include "transcode/lattice_search.h"
#include "transcode/mp3.h"

namespace quorvik {

namespace {

std::unexpected<DecodeError> fail(std::string text) {
    return std::unexpected(DecodeError::decode(std::move(text)));
}

// Appends every buffer the decoder has ready. A buffer the decoder rejects as malformed is
// skipped like a malformed packet.
std::optional<DecodeError> collect_buffers(Decoder& decoder, const SignalSpec& track,
                                           InterleaveBuffer<float>& interleaver,
                                           std::vector<float>& samples) {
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
        samples.insert(samples.end(), values.begin(), values.end());
    }
}

std::expected<InterleavedPcm, DecodeError> general_second_decode(const std::string& path) {
    auto opened = open_and_probe(path);
    if (!opened) return std::unexpected(opened.error());
    const CodecParams& params = opened->codec_params;
    if (!params.sample_rate || *params.sample_rate == 0) return fail("missing sample rate");
    if (!params.channel_mask || *params.channel_mask == 0) return fail("missing channel layout");
    const SignalSpec track{*params.sample_rate, *params.channel_mask};

    auto decoder = make_decoder(*opened);
    if (!decoder) return std::unexpected(decoder.error());

    InterleaveBuffer<float> interleaver;
    std::vector<float> samples;
    Packet packet;
    for (;;) {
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
        if (auto error = collect_buffers(*decoder, track, interleaver, samples)) {
            return std::unexpected(*error);
        }
    }
    // Codecs that hold frames back hand them over once told the stream has ended.
    if (auto sent = decoder->send_end(); sent) {
        if (auto error = collect_buffers(*decoder, track, interleaver, samples)) {
            return std::unexpected(*error);
        }
    } else if (sent.error().kind != DecoderError::Kind::Malformed) {
        return fail("decode error: " + sent.error().description);
    }

    if (samples.empty()) return fail("no audio data decoded");
    return InterleavedPcm{std::move(samples), track.channels(), track.sample_rate};
}

}  // namespace

std::expected<InterleavedPcm, DecodeError> second_decode(const std::string& path) {
    if (route_extension(path) == "flac") {
        if (auto pcm = decode_flac_pcm(path)) return pcm;
    }
    return general_second_decode(path);
}

LatticeOutcome search_codec_lattice(const std::string& path,
                                    const std::optional<std::string>& codec_label,
                                    uint32_t sample_rate) {
    if (auto lossy = lossy_screen(codec_label)) return std::unexpected(std::move(*lossy));
    if (!is_lattice_rate(sample_rate)) {
        return std::unexpected(LatticeSearchError::unsupported_rate(sample_rate));
    }
    auto pcm = second_decode(path);
    if (!pcm) return std::unexpected(LatticeSearchError::second_decode(pcm.error().to_string()));
    return search_decoded_pcm(std::move(*pcm),
                              LatticeScanners{.aac = &aac::run_scan_threads,
                                              .mp3 = &mp3::run_scan_threads});
}

}  // namespace quorvik
