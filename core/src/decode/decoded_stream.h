#pragma once
// What every decode route returns: the stream's analyzer after its last frame (not yet
// finished) and the facts of the decoded track.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "analysis/analyzer.h"

namespace quorvik {

struct DecodedStream {
    Analyzer analyzer;
    std::string format_label;
    std::optional<std::string> codec_label;
    std::optional<uint32_t> bits_per_sample;
    uint64_t channels = 0;
    double duration_s = 0.0;
    uint32_t sample_rate = 0;
};

// Told by a route, before its first frame, the codec label and sample rate its
// `DecodedStream` will carry should the route succeed; lets the caller start work that needs
// only these while the route decodes.
using StreamStarted =
    std::function<void(const std::optional<std::string>& codec_label, uint32_t sample_rate)>;

}  // namespace quorvik
