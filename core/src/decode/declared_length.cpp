#include "decode/declared_length.h"

#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "decode/codec_facts.h"
#include "decode/container_length.h"
#include "decode/ffmpeg_support.h"
#include "decode/wave_header.h"

namespace quorvik {

namespace {

bool any_codec(const AVCodecParameters&) { return true; }
bool is_mp3(const AVCodecParameters& par) { return par.codec_id == AV_CODEC_ID_MP3; }
bool is_flac(const AVCodecParameters& par) { return par.codec_id == AV_CODEC_ID_FLAC; }
bool is_linear(const AVCodecParameters& par) { return is_linear_pcm(par.codec_id); }
// Lossless codecs whose packets each carry their own frame count.
bool is_lossless_packetised(const AVCodecParameters& par) {
    return par.codec_id == AV_CODEC_ID_ALAC || par.codec_id == AV_CODEC_ID_FLAC;
}
// Codecs that store no fixed number of bits per sample (ADPCM in blocks with headers): where
// the header states no count, or one the reader takes as wrong, the reader estimates one from
// the data's size.
bool without_fixed_width(const AVCodecParameters& par) {
    return av_get_exact_bits_per_sample(par.codec_id) == 0;
}
// Packets of no fixed size, which CAF describes in a packet table.
bool variable_packets(const AVCodecParameters& par) { return par.block_align == 0; }

// The stream's own duration; durations the library guessed from the bit rate are not declared.
std::optional<uint64_t> library_frames(const AVFormatContext& format, const AVStream& stream,
                                       int sample_rate) {
    if (stream.duration == AV_NOPTS_VALUE || stream.duration < 0 || sample_rate <= 0)
        return std::nullopt;
    if (format.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return std::nullopt;
    return static_cast<uint64_t>(
        av_rescale_q(stream.duration, stream.time_base, AVRational{1, sample_rate}));
}

std::optional<uint64_t> wav_header_frames(const ContainerFacts& c) {
    return wav_data_frames(c.fd, c.watch);
}
std::optional<uint64_t> wav_stated_frames(const ContainerFacts& c) {
    return read_wave_stated_frames(c.fd, c.watch);
}
std::optional<uint64_t> w64_header_frames(const ContainerFacts& c) {
    return w64_data_frames(c.fd, c.watch);
}
std::optional<uint64_t> caf_header_frames(const ContainerFacts& c) {
    return caf_data_frames(c.fd, c.watch);
}
std::optional<uint64_t> caf_table_frames(const ContainerFacts& c) {
    return caf_packet_table_frames(c.fd, c.watch);
}
std::optional<uint64_t> mp3_xing_frames(const ContainerFacts& c) {
    return mp3_gapless_frames(c.fd, c.watch);
}
// FFmpeg's Ogg FLAC reader counts a stream from granule 0; one that begins later (a recording
// that carries on its timestamps) runs from its first granule to its last.
std::optional<uint64_t> ogg_flac_granule_frames(const ContainerFacts& c) {
    if (!c.ogg || c.ogg->flac.size() != 1) return std::nullopt;
    const OggFlacSpan& span = c.ogg->flac.front();
    if (!span.first || !span.last || *span.first <= 0 || *span.last <= *span.first)
        return std::nullopt;
    return static_cast<uint64_t>(*span.last - *span.first);
}
std::optional<uint64_t> streaminfo_frames(const ContainerFacts& c) {
    const AVCodecParameters& par = *c.stream.codecpar;
    if (!par.extradata) return std::nullopt;
    return flac_extradata_total({par.extradata, static_cast<size_t>(par.extradata_size)});
}

// How a container's own count meets the library's: it fills in where the library states no
// count, or it replaces the library's count wherever it is found, or it confirms the library's
// count, which is no declaration (an estimate) unless the container states the same; or the
// library's count is no declaration at all for these files (withdrawn, with no count of the
// container's own in its place).
enum class Apply { FillIn, Replace, Confirm, Withdraw };

// A source of the declared length for the files of one reader (any, when empty) and the
// streams `accepts` takes.
struct LengthSource {
    std::string_view reader;
    bool (*accepts)(const AVCodecParameters&);
    Apply apply;
    std::optional<uint64_t> (*frames)(const ContainerFacts&);
};

// Applied in this order to the library's count.
constexpr LengthSource length_sources[] = {
    // A CAF packet table declares its valid frames beside priming and remainder frames, but
    // the reader counts whole packets of the nominal size: no declared count reaches us.
    {"caf", variable_packets, Apply::Withdraw, nullptr},
    // Uncompressed PCM: the data chunk's size is exact even where the reader estimates (no
    // fact chunk, or a file cut short).
    {"wav", is_linear, Apply::FillIn, wav_header_frames},
    {"w64", is_linear, Apply::FillIn, w64_header_frames},
    {"caf", is_linear, Apply::FillIn, caf_header_frames},
    // Block-coded audio in WAV: a count the header does not state is the reader's estimate
    // from the data's size.
    {"wav", without_fixed_width, Apply::Confirm, wav_stated_frames},
    // ALAC and FLAC in CAF: they decode the packet table's count of valid frames. (Lossy
    // decoders deliver the priming and remainder frames too; their length stays what they
    // decode.)
    {"caf", is_lossless_packetised, Apply::FillIn, caf_table_frames},
    // The Xing/Info count includes the encoder delay and padding that gapless decoding drops.
    {"mp3", is_mp3, Apply::Replace, mp3_xing_frames},
    {"ogg", is_flac, Apply::Replace, ogg_flac_granule_frames},
    // FLAC carried by another container: STREAMINFO's total is exact, where the reader's
    // count comes from the last page or block it finds.
    {"", is_flac, Apply::Replace, streaminfo_frames},
};

bool serves(std::string_view source_reader, bool (*accepts)(const AVCodecParameters&),
            const ContainerFacts& c) {
    return (source_reader.empty() || source_reader == reader_name(c.format)) &&
           accepts(*c.stream.codecpar);
}

// True when every stream of the file but `stream` is an attachment (a font, cover art).
bool is_only_track(const AVFormatContext& format, const AVStream& stream) {
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream& other = *format.streams[i];
        if (&other == &stream || other.codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT ||
            (other.disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        return false;
    }
    return true;
}

// An Ogg file holds the page that closes each of its streams, or not, and tells whether every
// page of it is whole.
void ogg_end(const ContainerFacts& c, StreamEnd& end) {
    if (!c.ogg) return;
    end.closed = !c.ogg->unclosed;
    end.intact = !c.ogg->damaged;
}

// The segment duration of a Matroska file whose one track this is (with more tracks, it is
// the longest track's). That duration is a float in timecode units. ffmpeg counts it from the
// segment's start and mkvmerge from the first block: the track's start is taken off, which can
// only make the bound looser.
void matroska_end(const ContainerFacts& c, StreamEnd& end) {
    const AVFormatContext& format = c.format;
    const AVStream& stream = c.stream;
    if (format.duration <= 0 || format.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE ||
        !is_only_track(format, stream))
        return;
    double duration_s = static_cast<double>(format.duration) / AV_TIME_BASE;
    if (stream.start_time != AV_NOPTS_VALUE && stream.start_time > 0)
        duration_s -= static_cast<double>(stream.start_time) * av_q2d(stream.time_base);
    end.duration_s = duration_s;
    end.precision_s = av_q2d(stream.time_base);
}

// The movie duration of a fragmented MP4 whose one track this is. FFmpeg's reader counts the
// fragments it finds, so a file cut on a fragment boundary states only what is left; the
// duration holds to the movie's timescale.
void mp4_fragments_end(const ContainerFacts& c, StreamEnd& end) {
    if (!is_only_track(c.format, c.stream)) return;
    const auto declared = mp4_fragmented_duration(c.fd, c.watch);
    if (!declared) return;
    const double timescale = static_cast<double>(declared->timescale);
    end.duration_s = static_cast<double>(declared->duration) / timescale;
    end.precision_s = 1.0 / timescale;
}

// An MP3 file whose last frame the file's end cut short.
void mp3_end(const ContainerFacts& c, StreamEnd& end) {
    if (c.mp3 && c.mp3->cut) end.closed = false;
}

// A source of what the container tells of the stream's end, beside the frame count, for the
// files of one reader and the streams `accepts` takes.
struct EndSource {
    std::string_view reader;
    bool (*accepts)(const AVCodecParameters&);
    void (*apply)(const ContainerFacts&, StreamEnd&);
};

constexpr EndSource end_sources[] = {
    {"ogg", any_codec, ogg_end},
    {"matroska,webm", any_codec, matroska_end},
    {"mp3", is_mp3, mp3_end},
    {"mov,mp4,m4a,3gp,3g2,mj2", any_codec, mp4_fragments_end},
};

}  // namespace

std::optional<uint64_t> declared_frames(const ContainerFacts& c) {
    // Chained Ogg links share one track but each counts its own frames: no one length.
    if (c.ogg && c.ogg->chained) return std::nullopt;
    auto frames = library_frames(c.format, c.stream, c.stream.codecpar->sample_rate);
    for (const LengthSource& source : length_sources) {
        if (!serves(source.reader, source.accepts, c)) continue;
        switch (source.apply) {
            case Apply::Withdraw:
                frames.reset();
                break;
            case Apply::FillIn:
                if (frames) break;
                frames = source.frames(c);
                break;
            case Apply::Confirm:
                if (frames && source.frames(c) != frames) frames.reset();
                break;
            case Apply::Replace:
                if (const auto declared = source.frames(c)) frames = declared;
                break;
        }
    }
    return frames;
}

StreamEnd declared_end(const ContainerFacts& c) {
    StreamEnd end;
    for (const EndSource& source : end_sources)
        if (serves(source.reader, source.accepts, c)) source.apply(c, end);
    return end;
}

}  // namespace quorvik
