#pragma once
// The codec-lattice search of one file: a second, streamed decode whose kept regions are
// searched for AAC and MP3 quantisation lattices. A failure is a value of the outcome; none ends
// the analysis.

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "decode/pcm_sink.h"
#include "foundation/decode_error.h"
#include "foundation/file_watch.h"
#include "transcode/lattice_records.h"

namespace quorvik {

// The whole file as interleaved f32 samples handed to `sink`: FLAC files through libFLAC first,
// every other file (and a FLAC file libFLAC refuses, at any point) through the general
// decoder, whose packet loop skips packets the decoder rejects as malformed. Once `stop` is
// requested the decode ends at its next block or packet without an error, the sink holding part
// of the stream. The reads are held to `watch`.
std::expected<void, DecodeError> stream_second_decode(const std::string& path, PcmSink& sink,
                                                      std::stop_token stop, const FileWatch& watch);

// What a search's outcome depends on besides the file: the lossy screen's answer to the codec
// label and the sample rate. The search reads nothing else of the label, so two searches of one
// file with equal requests give the same outcome.
struct LatticeRequest {
    // AlreadyLossy, carrying the label as stored, when the label names a lossy codec.
    std::optional<LatticeSearchError> lossy;
    uint32_t sample_rate = 0;

    bool operator==(const LatticeRequest&) const = default;
};

LatticeRequest lattice_request(const std::optional<std::string>& codec_label, uint32_t sample_rate);

// `codec_label` and `sample_rate` are the decoded stream's (no codec label on the FLAC route);
// the search reads them through lattice_request. A stream at a rate without scale-factor band
// tables is refused before the second decode: decoding a long high-rate file whole only to
// refuse it could exhaust memory. The decode's reads are held to `watch`.
LatticeOutcome search_codec_lattice(const std::string& path,
                                    const std::optional<std::string>& codec_label,
                                    uint32_t sample_rate, const FileWatch& watch);

// The same search, given up once `stop` is requested: its decode ends at the next block and no
// further scan starts. Nothing when it was given up. The decode's reads are held to `watch`.
std::optional<LatticeOutcome> search_codec_lattice(const std::string& path,
                                                   const std::optional<std::string>& codec_label,
                                                   uint32_t sample_rate, std::stop_token stop,
                                                   const FileWatch& watch);

}  // namespace quorvik
