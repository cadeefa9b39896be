#include "decode/track_corrections.h"

#include <string_view>

extern "C" {
#include <libavformat/avformat.h>
}

#include "decode/wave_header.h"

namespace quorvik {

namespace {

// A WAVE_FORMAT_EXTENSIBLE file of integer PCM whose samples take 24 of 32 bits (24-bit
// values shifted left by 8): the reader takes a 32-bit block per sample with 24 valid bits
// for its 24-bit float codec, and counts 3 bytes per sample. The samples are 32-bit integers
// with 24 valid bits; the data chunk's size gives their count.
void wave_valid_bits(AVStream& stream, int fd, const FileWatch& watch) {
    AVCodecParameters& par = *stream.codecpar;
    if (par.codec_id != AV_CODEC_ID_PCM_F24LE) return;
    const auto format = read_wave_format(fd, watch);
    if (!format || format->tag != wave_format_extensible || !format->pcm_subformat ||
        format->bits != 32 || format->valid_bits != 24)
        return;
    par.codec_id = AV_CODEC_ID_PCM_S32LE;
    par.bits_per_coded_sample = 24;
    stream.duration = AV_NOPTS_VALUE;
}

struct Correction {
    std::string_view reader;
    void (*apply)(AVStream&, int, const FileWatch&);
};

constexpr Correction corrections[] = {
    {"wav", wave_valid_bits},
};

}  // namespace

void correct_track(const AVFormatContext& format, AVStream& stream, int fd,
                   const FileWatch& watch) {
    for (const Correction& correction : corrections)
        if (correction.reader == format.iformat->name) correction.apply(stream, fd, watch);
}

}  // namespace quorvik
