#pragma once
// What the decoder knows of a codec by its id alone, in one table: whether it is uncompressed
// PCM (integer or float, interleaved or planar, whose stored frames decode one for one), whether
// that PCM is float, and the label the report gives it ("AAC", "PCM", ...). Not a public
// header: it brings in the library's codec ids.

#include <optional>
#include <string_view>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace quorvik {

bool is_linear_pcm(AVCodecID id);
bool is_float_pcm(AVCodecID id);

// Absent for codecs without a label.
std::optional<std::string_view> codec_label(AVCodecID id);

}  // namespace quorvik
