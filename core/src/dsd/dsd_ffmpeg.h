#pragma once
// DSD content as PCM: the external ffmpeg program converts a DSF or DFF file to raw f32
// frames on its standard output, which are measured as they arrive by a new `Analyzer`
// (every analysis but authenticity, bit depth, clicks and dropouts).

#include <cstdint>
#include <expected>
#include <string>

#include "decode/decoded_stream.h"
#include "foundation/decode_error.h"

namespace quorvik {

// Runs `program` on the DSD file at `path` and analyses its output as `channels`-wide frames
// at `pcm_rate` Hz. Every failure is a Decode error; the child never outlives the call.
std::expected<DecodedStream, DecodeError> decode_dsd_with_ffmpeg(const std::string& program,
                                                                 const std::string& path,
                                                                 uint64_t channels,
                                                                 uint32_t pcm_rate);

}  // namespace quorvik
