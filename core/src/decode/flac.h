#pragma once
// The FLAC route: decodes a .flac file with libFLAC in one pass, feeds every frame to the
// stream's Analyzer with its native integers, and checks the audio MD5 that STREAMINFO
// declares. Two more entry points decode the file into plain interleaved samples for the
// codec-lattice search, streamed or whole.

#include <expected>
#include <filesystem>
#include <optional>

#include "analysis/analysis_mask.h"
#include "decode/decode_error.h"
#include "decode/decoded_stream.h"
#include "decode/pcm_sink.h"
#include "flac_md5_check.h"
#include "transcode/lattice_records.h"

namespace quorvik {

struct FlacRouteResult {
    DecodedStream stream;
    FlacMd5Check md5_check;
};

// Decodes the whole file into an Analyzer built with every analysis. With `verify_flac_md5`
// and a stored MD5, the MD5 of the decoded samples is compared with it; a mismatch is no
// failure. Fails with the texts of `open_flac_reader` and `FlacReader::next_block`,
// "FLAC channel count changed during decoding", "no audio data decoded" and
// "incomplete audio stream".
std::expected<FlacRouteResult, DecodeError> decode_flac_route(const std::filesystem::path& path,
                                                              bool verify_flac_md5);

// The same pass with an Analyzer built from `mask` (the route itself always asks for
// `mask::all`; other masks measure the route's own cost), telling `started` the stream's
// codec label (none) and rate once the stream header is read.
std::expected<FlacRouteResult, DecodeError> decode_flac_route(const std::filesystem::path& path,
                                                              bool verify_flac_md5,
                                                              AnalysisMask mask,
                                                              const StreamStarted& started = {});

// Decodes the whole file block by block into interleaved f32 samples (integers scaled by
// 2^-(bits - 1)) handed to `sink`, after announcing the stream to it. Fails as
// `decode_flac_route` does.
std::optional<DecodeError> decode_flac_samples(const std::filesystem::path& path, PcmSink& sink);

// The same samples kept whole. Fails as `decode_flac_route` does, and with "FLAC PCM allocation
// failed: {}" when the sample list cannot be allocated.
std::expected<InterleavedPcm, DecodeError> decode_flac_pcm(const std::filesystem::path& path);

}  // namespace quorvik
