/*
 * Small FFmpeg helpers: error text, a once-only log silencer, channel masks, and container reader
 * names.
 */
#include "decode/ffmpeg_support.h"

#include <bit>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace quorvik {

std::string error_text(int code) {
    // The zeroed buffer keeps the text terminated even when av_strerror writes nothing.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void silence_library_log() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::optional<uint32_t> channel_mask_of(const AVChannelLayout& layout) {
    const int n = layout.nb_channels;
    if (n <= 0 || n > 32) return std::nullopt;
    if (layout.order == AV_CHANNEL_ORDER_NATIVE && layout.u.mask <= UINT32_MAX &&
        std::popcount(layout.u.mask) == n)
        return static_cast<uint32_t>(layout.u.mask);
    // For example, six channels in an unspecified order give 0x3F; 32 is handled apart because
    // shifting a 32-bit one by 32 is undefined.
    return n == 32 ? UINT32_MAX : (uint32_t{1} << n) - 1;
}

std::string_view reader_name(const AVFormatContext& format) { return format.iformat->name; }

}  // namespace quorvik
