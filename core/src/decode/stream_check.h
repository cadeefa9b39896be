#pragma once
// The checks the decode routes make on a stream: before decoding, that the track declares a
// rate and channels; at the end, that the stream delivered audio, and at least as many frames
// as it declared when the declared count is trusted.

#include <cstdint>
#include <expected>
#include <optional>

#include "decode/decode_error.h"
#include "decode/decoded_buffer.h"

namespace quorvik {

// The track's rate and channel mask as declared; "missing sample rate" when the rate is absent
// or 0, else "missing channel layout" when the mask is absent or empty.
std::expected<SignalSpec, DecodeError> check_track_spec(std::optional<uint32_t> sample_rate,
                                                        std::optional<uint32_t> channel_mask);

// No frame at all gives "no audio data decoded"; fewer frames than a known declared count give
// "incomplete audio stream". More frames than declared is no error.
std::optional<DecodeError> check_stream_complete(uint64_t frames_decoded, bool frame_count_known,
                                                 uint64_t frame_count);

}  // namespace quorvik
