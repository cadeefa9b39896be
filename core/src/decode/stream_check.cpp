/*
 * Gives the stream checks their results: check_track_spec turns the declared rate and mask into a
 * SignalSpec before decoding, while check_stream_complete and check_stream_end judge a finished
 * decode by its frame count and by the container's end marks and duration.
 */
#include "decode/stream_check.h"

namespace quorvik {

std::expected<SignalSpec, DecodeError> check_track_spec(std::optional<uint32_t> sample_rate,
                                                        std::optional<uint32_t> channel_mask) {
    if (!sample_rate || *sample_rate == 0)
        return std::unexpected(DecodeError::decode(DecodeSentence::MissingSampleRate));
    if (!channel_mask || *channel_mask == 0)
        return std::unexpected(DecodeError::decode(DecodeSentence::MissingChannelLayout));
    return SignalSpec{*sample_rate, *channel_mask};
}

std::expected<void, DecodeError> check_stream_complete(uint64_t frames_decoded,
                                                       bool frame_count_known,
                                                       uint64_t frame_count) {
    // Tested first, so an empty decode reads as no audio even when a declared count of zero would
    // otherwise pass.
    if (frames_decoded == 0) return decode_failure(DecodeSentence::NoAudioDecoded);
    if (frame_count_known && frames_decoded < frame_count)
        return decode_failure(DecodeSentence::IncompleteStream);
    return {};
}

std::expected<void, DecodeError> check_stream_end(const StreamEnd& end, uint64_t frames_decoded,
                                                  uint64_t block_frames, uint32_t sample_rate) {
    if (!end.closed || !end.intact) return decode_failure(DecodeSentence::IncompleteStream);
    if (end.duration_s) {
        const double rate = static_cast<double>(sample_rate);
        const double missing = *end.duration_s * rate - static_cast<double>(frames_decoded);
        // At 48000 Hz with a 10.0 s duration and 479000 frames, 1000 are missing; a 0.001 s
        // precision allows 48 and a 1152-frame block 1152, a margin of 1200, so it passes.
        if (missing > end.precision_s * rate + static_cast<double>(block_frames))
            return decode_failure(DecodeSentence::IncompleteStream);
    }
    return {};
}

}  // namespace quorvik
