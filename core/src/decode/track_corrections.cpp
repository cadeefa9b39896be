#include "decode/track_corrections.h"

#include <string_view>

extern "C" {
#include <libavformat/avformat.h>
}

#include "decode/codec_facts.h"
#include "decode/ffmpeg_support.h"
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

// The 16.16 rate field of a QuickTime sound description holds rates below 65,536 Hz only; a
// writer that puts the media timescale there (96 kHz, say) leaves it wrapped, and the reader
// takes it as the rate. For PCM, whose media timescale is its rate, the timescale holds
// where the field is that timescale wrapped.
void mov_wrapped_rate(AVStream& stream, int, const FileWatch&) {
    AVCodecParameters& par = *stream.codecpar;
    constexpr int field_range = 65536;
    const AVRational scale = stream.time_base;
    if (!is_linear_pcm(par.codec_id) || scale.num != 1 || scale.den < field_range ||
        par.sample_rate != scale.den % field_range)
        return;
    par.sample_rate = scale.den;
}

struct Correction {
    std::string_view reader;
    void (*apply)(AVStream&, int, const FileWatch&);
};

constexpr Correction corrections[] = {
    {"wav", wave_valid_bits},
    {"mov,mp4,m4a,3gp,3g2,mj2", mov_wrapped_rate},
};

}  // namespace

void correct_track(const AVFormatContext& format, AVStream& stream, int fd,
                   const FileWatch& watch) {
    for (const Correction& correction : corrections)
        if (correction.reader == format.iformat->name) correction.apply(stream, fd, watch);
}

}  // namespace quorvik
