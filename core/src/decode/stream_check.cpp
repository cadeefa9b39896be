#include "decode/stream_check.h"

namespace quorvik {

std::optional<DecodeError> check_stream_complete(uint64_t frames_decoded, bool frame_count_known,
                                                 uint64_t frame_count) {
    if (frames_decoded == 0) return DecodeError::decode("no audio data decoded");
    if (frame_count_known && frames_decoded < frame_count)
        return DecodeError::decode("incomplete audio stream");
    return std::nullopt;
}

}  // namespace quorvik
