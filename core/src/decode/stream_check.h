#pragma once
// The checks the decode routes make on a stream: before decoding, that the track declares a
// rate and channels; at the end, that the stream delivered audio, and at least as many frames
// as it declared when the declared count is trusted.

#include <cstdint>
#include <expected>
#include <optional>

#include "decode/decoded_buffer.h"
#include "foundation/decode_error.h"

namespace quorvik {

// The track's rate and channel mask as declared; "missing sample rate" when the rate is absent
// or 0, else "missing channel layout" when the mask is absent or empty.
std::expected<SignalSpec, DecodeError> check_track_spec(std::optional<uint32_t> sample_rate,
                                                        std::optional<uint32_t> channel_mask);

// No frame at all gives "no audio data decoded"; fewer frames than a known declared count give
// "incomplete audio stream". More frames than declared is no error.
std::expected<void, DecodeError> check_stream_complete(uint64_t frames_decoded,
                                                       bool frame_count_known,
                                                       uint64_t frame_count);

// What a container tells of the end of its stream beside a frame count.
struct StreamEnd {
    // False when the file ends before the mark that closes the stream: an Ogg stream without
    // its end-of-stream page, or a file that ends inside a page.
    bool closed = true;
    // False when part of the stream is lost to damage the reader passes over without an error:
    // an Ogg page whose checksum fails, which it drops with the packets it held.
    bool intact = true;
    // A duration declared only to the container's precision, both in seconds: Matroska's
    // segment Duration, a float in timecode units (one unit is the precision).
    std::optional<double> duration_s;
    double precision_s = 0.0;
};

// "incomplete audio stream" when the stream was not closed or not intact, or when its frames
// fall short of the declared duration by more than the precision plus `block_frames` (the
// longest buffer decoded: a muxer may count the last block as a whole one).
std::expected<void, DecodeError> check_stream_end(const StreamEnd& end, uint64_t frames_decoded,
                                                  uint64_t block_frames, uint32_t sample_rate);

}  // namespace quorvik
