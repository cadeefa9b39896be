#pragma once
// Small helpers over FFmpeg shared by the decoder's own files (not a public header: it brings
// in the library's headers).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

extern "C" {
#include <libavutil/channel_layout.h>
}

struct AVFormatContext;

namespace quorvik {

// The library's printable description of an error code.
std::string error_text(int code);

// Turns the library's own logging off, once per process, so that only the program writes to
// the terminal.
void silence_library_log();

// One bit per channel position: the layout's own mask when it is a native layout of up to 32
// positions, else the lowest bits for the channel count; none without channels or beyond 32.
std::optional<uint32_t> channel_mask_of(const AVChannelLayout& layout);

// The name of the container reader that took the file ("wav", "ogg", "mov,mp4,m4a,3gp,3g2,mj2").
std::string_view reader_name(const AVFormatContext& format);

}  // namespace quorvik
