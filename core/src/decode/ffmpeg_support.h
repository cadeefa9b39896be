#pragma once
// Small helpers over FFmpeg shared by the decoder's own files (not a public header: it brings
// in the library's headers).

#include <cstdint>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/channel_layout.h>
}

namespace quorvik {

// The library's printable description of an error code.
std::string error_text(int code);

// Turns the library's own logging off, once per process, so that only the program writes to
// the terminal.
void silence_library_log();

// One bit per channel position: the layout's own mask when it is a native layout of up to 32
// positions, else the lowest bits for the channel count; none without channels or beyond 32.
std::optional<uint32_t> channel_mask_of(const AVChannelLayout& layout);

// Uncompressed PCM, integer or float, interleaved or planar: the stored frames decode one for
// one.
bool is_linear_pcm(AVCodecID id);
bool is_float_pcm(AVCodecID id);

}  // namespace quorvik
