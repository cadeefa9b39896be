#pragma once
// The end-of-stream check every decode route makes: a stream must have delivered audio, and at
// least as many frames as it declared when the declared count is trusted.

#include <cstdint>
#include <optional>

#include "decode/decode_error.h"

namespace quorvik {

// No frame at all gives "no audio data decoded"; fewer frames than a known declared count give
// "incomplete audio stream". More frames than declared is no error.
std::optional<DecodeError> check_stream_complete(uint64_t frames_decoded, bool frame_count_known,
                                                 uint64_t frame_count);

}  // namespace quorvik
