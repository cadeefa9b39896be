#pragma once
// The streaming decodes of the codec-lattice search with every sample kept, for tests and
// benchmarks that compare whole streams.

#include <expected>
#include <filesystem>
#include <string>

#include "decode/pcm_sink.h"
#include "foundation/decode_error.h"

namespace quorvik::test {

// `decode_flac_samples` collected: the whole FLAC file as interleaved f32 samples.
std::expected<InterleavedPcm, DecodeError> decode_flac_pcm(const std::filesystem::path& path);

// `stream_second_decode` collected: the samples the codec-lattice search reads.
std::expected<InterleavedPcm, DecodeError> second_decode(const std::string& path);

}  // namespace quorvik::test
