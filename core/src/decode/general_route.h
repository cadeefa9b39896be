#pragma once
// The general decode route: any file FFmpeg can read, decoded packet by packet into one
// Analyzer, with native integers beside the f32 frames where the stream has integer samples.

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "analysis/analysis_mask.h"
#include "decode/decoded_stream.h"
#include "foundation/decode_error.h"
#include "foundation/file_watch.h"

namespace quorvik {

// Streams the file into a fresh Analyzer (all analyses) and returns it unfinished with the
// track's facts. The first failure ends the route and nothing of the stream is returned.
// `started`, when set, learns the stream's codec label and rate before the first frame. The
// file's reads are held to `watch`.
std::expected<DecodedStream, DecodeError> decode_general_route(const std::string& path,
                                                               const StreamStarted& started,
                                                               const FileWatch& watch);

namespace detail {

// Sees every frame exactly as the Analyzer receives it.
using FrameObserver =
    std::function<void(std::span<const float>, std::optional<std::span<const int32_t>>)>;

// The route with the Analyzer's mask chosen and an optional observer: for tests and benchmarks.
std::expected<DecodedStream, DecodeError> decode_general_route(const std::string& path,
                                                               AnalysisMask mask,
                                                               const FrameObserver& observer,
                                                               const StreamStarted& started,
                                                               const FileWatch& watch);

}  // namespace detail

}  // namespace quorvik
