#include "transcode/codec_lattice.h"

#include <span>

#include "decode/flac.h"
#include "decode/packet_loop.h"
#include "foundation/file_facts.h"
#include "transcode/aac_scan.h"
#include "transcode/lattice_search.h"
#include "transcode/lattice_stream.h"
#include "transcode/mp3.h"

namespace quorvik {

namespace {

// The second decode passes over what the decoder rejects as malformed, and decodes a packet the
// file's end cut short like any other (the decoder may reject it); its texts are the playback's.
constexpr PacketPolicy second_decode_policy{
    .reset = DecodeSentence::StreamChangedDuringPlayback,
    .pass_over_malformed = true,
    .end_at_cut_packet = false,
};

std::expected<void, DecodeError> general_second_decode(const std::string& path, PcmSink& sink,
                                                       std::stop_token stop,
                                                       const FileWatch& watch) {
    auto opened = open_general_stream(path, watch);
    if (!opened) return std::unexpected(opened.error());
    sink.begin(opened->spec.channels(), opened->spec.sample_rate);
    uint64_t values_decoded = 0;
    const auto loop = run_packet_loop(
        *opened, second_decode_policy,
        [&](const DecodedBuffer&,
            std::span<const float> values) -> std::expected<void, DecodeError> {
            sink.push(values);
            values_decoded += values.size();
            return {};
        },
        std::move(stop));
    if (!loop) return std::unexpected(loop.error());
    if (loop->stopped) return {};
    if (values_decoded == 0) return decode_failure(DecodeSentence::NoAudioDecoded);
    return {};
}

// The search itself, which sees the label and the rate only as the request.
std::optional<LatticeOutcome> search_file(const std::string& path, const LatticeRequest& request,
                                          std::stop_token stop, const FileWatch& watch) {
    if (request.lossy) return std::unexpected(*request.lossy);
    if (!is_lattice_rate(request.sample_rate)) {
        return std::unexpected(LatticeSearchError::unsupported_rate(request.sample_rate));
    }
    LatticeSampleStream stream;
    const auto decoded = stream_second_decode(path, stream, stop, watch);
    if (stop.stop_requested()) return std::nullopt;
    if (!decoded)
        return std::unexpected(LatticeSearchError::second_decode(decoded.error().to_string()));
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

std::expected<void, DecodeError> stream_second_decode(const std::string& path, PcmSink& sink,
                                                      std::stop_token stop,
                                                      const FileWatch& watch) {
    if (route_extension(path) == "flac") {
        if (decode_flac_samples(path, sink, stop, watch)) return {};
    }
    return general_second_decode(path, sink, stop, watch);
}

LatticeOutcome search_codec_lattice(const std::string& path,
                                    const std::optional<std::string>& codec_label,
                                    uint32_t sample_rate, const FileWatch& watch) {
    // A stop that is never requested: the search always ends with an outcome.
    return *search_codec_lattice(path, codec_label, sample_rate, std::stop_token(), watch);
}

std::optional<LatticeOutcome> search_codec_lattice(const std::string& path,
                                                   const std::optional<std::string>& codec_label,
                                                   uint32_t sample_rate, std::stop_token stop,
                                                   const FileWatch& watch) {
    return search_file(path, lattice_request(codec_label, sample_rate), std::move(stop), watch);
}

}  // namespace quorvik
