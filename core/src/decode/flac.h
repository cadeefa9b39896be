#pragma once
// The FLAC route: one libFLAC pass that feeds the Analyzer with native integers and checks the
// stored audio MD5, plus a plain interleaved decode for the codec-lattice search.

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "analysis/analysis_mask.h"
#include "decode/decoded_stream.h"
#include "decode/flac_md5_check.h"
#include "decode/pcm_sink.h"
#include "foundation/decode_error.h"
#include "foundation/file_watch.h"

namespace quorvik {

struct FlacRouteResult {
    DecodedStream stream;
    FlacMd5Check md5_check;
};

// Decodes and measures the whole file, checking the stored MD5 when asked (a mismatch is a
// result, not a failure), its reads held to `watch`. Fails when the file cannot be read, is
// damaged or is incomplete.
std::expected<FlacRouteResult, DecodeError> decode_flac_route(const std::filesystem::path& path,
                                                              bool verify_flac_md5,
                                                              const FileWatch& watch);

// The same pass with an Analyzer built from `mask` (the route itself always asks for
// `mask::all`; other masks measure the route's own cost), telling `started` the stream's
// codec label (none) and rate once the stream header is read, its reads held to `watch`.
std::expected<FlacRouteResult, DecodeError> decode_flac_route(const std::filesystem::path& path,
                                                              bool verify_flac_md5,
                                                              AnalysisMask mask,
                                                              const StreamStarted& started,
                                                              const FileWatch& watch);

// Decodes the whole file block by block into interleaved f32 samples (integers scaled by
// 2^-(bits - 1)) handed to `sink`, after announcing the stream to it. Fails as
// `decode_flac_route` does. Once `stop` is requested it ends at the next block without an
// error, the sink holding part of the stream. The reads are held to `watch`.
std::expected<void, DecodeError> decode_flac_samples(const std::filesystem::path& path,
                                                     PcmSink& sink, std::stop_token stop,
                                                     const FileWatch& watch);

}  // namespace quorvik
