#include "decode/open_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <span>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "decode/container_length.h"
#include "decode/ffmpeg_support.h"
#include "decode/labels.h"
#include "decode/mp3_frames.h"
#include "decode/ogg_flac_headers.h"
#include "decode/ogg_pages.h"
#include "decode/track_corrections.h"
#include "decode/wave_header.h"
#include "foundation/unique_fd.h"

namespace quorvik {

namespace {

// The one buffer between the file and the container reader.
constexpr int read_buffer_bytes = 65536;

// What the byte stream reads: the open file, the watch its reads are held to, and where the
// container reader is to find the file's end when that is before the file's own end.
struct StreamFile {
    UniqueFd fd;
    const FileWatch* watch = nullptr;
    std::optional<uint64_t> end;
};

int read_file(void* opaque, uint8_t* buffer, int size) {
    const auto& file = *static_cast<const StreamFile*>(opaque);
    auto wanted = static_cast<size_t>(size);
    if (file.end) {
        const off_t position = ::lseek(file.fd.get(), 0, SEEK_CUR);
        if (position < 0) return AVERROR(errno);
        if (static_cast<uint64_t>(position) >= *file.end) return AVERROR_EOF;
        wanted = static_cast<size_t>(
            std::min<uint64_t>(wanted, *file.end - static_cast<uint64_t>(position)));
    }
    const ssize_t got = file.watch->read(file.fd.get(), std::span(buffer, wanted));
    if (got > 0) return static_cast<int>(got);
    // 0 must become EOF: a reader that sees 0 keeps asking.
    if (got == 0) return AVERROR_EOF;
    return AVERROR(errno);
}

int64_t seek_file(void* opaque, int64_t offset, int whence) {
    const auto& file = *static_cast<const StreamFile*>(opaque);
    const int fd = file.fd.get();
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        const auto size = file.watch->size_of(fd);
        if (!size) return AVERROR(EIO);
        return static_cast<int64_t>(file.end ? std::min(*size, *file.end) : *size);
    }
    const off_t position = ::lseek(fd, static_cast<off_t>(offset), whence);
    return position < 0 ? AVERROR(errno) : position;
}

// The container reader reads the one opened file and nothing else: playlists, concat lists and
// external references (HLS, MP4 data references) may not open further files or URLs.
int refuse_io_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// Lossless codecs whose packets each carry their own frame count.
bool is_lossless_packetised(AVCodecID id) {
    return id == AV_CODEC_ID_ALAC || id == AV_CODEC_ID_FLAC;
}

std::optional<uint32_t> declared_bits(const AVCodecParameters& par) {
    // Integer PCM stored wider than it is declared (12 valid bits in 16, 20 in 24): the
    // container's valid bits are the declared width.
    if (is_linear_pcm(par.codec_id) && !is_float_pcm(par.codec_id)) {
        const int bits = av_get_exact_bits_per_sample(par.codec_id);
        const int valid = par.bits_per_coded_sample;
        if (valid > 0 && valid < bits) return static_cast<uint32_t>(valid);
    }
    if (par.bits_per_raw_sample > 0) return static_cast<uint32_t>(par.bits_per_raw_sample);
    if (is_linear_pcm(par.codec_id)) {
        const int bits = av_get_exact_bits_per_sample(par.codec_id);
        if (bits > 0) return static_cast<uint32_t>(bits);
    }
    return std::nullopt;
}

std::string_view reader_name(const AVFormatContext& format) { return format.iformat->name; }

std::span<const uint8_t> packet_bytes(const AVPacket& packet) {
    return {packet.data, static_cast<size_t>(packet.size)};
}

// The stream's own duration; durations the library guessed from the bit rate are not declared.
std::optional<uint64_t> library_frames(const AVFormatContext& format, const AVStream& stream,
                                       int sample_rate) {
    if (stream.duration == AV_NOPTS_VALUE || stream.duration < 0 || sample_rate <= 0)
        return std::nullopt;
    if (format.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return std::nullopt;
    // A CAF packet table declares its valid frames beside priming and remainder frames, but
    // the reader counts whole packets of the nominal size: no declared count reaches us.
    if (reader_name(format) == "caf" && stream.codecpar->block_align == 0) return std::nullopt;
    return static_cast<uint64_t>(
        av_rescale_q(stream.duration, stream.time_base, AVRational{1, sample_rate}));
}

// What the declared length and the stream's end are read from: the library's reader and the
// stream it found, the open file, and the walk over an Ogg file's pages.
struct ContainerFacts {
    const AVFormatContext& format;
    const AVStream& stream;
    int fd;
    const FileWatch& watch;
    const std::optional<OggPages>& ogg;
    const std::optional<Mp3Frames>& mp3;
};

bool any_codec(AVCodecID) { return true; }
bool is_mp3(AVCodecID id) { return id == AV_CODEC_ID_MP3; }
bool is_flac(AVCodecID id) { return id == AV_CODEC_ID_FLAC; }
// Codecs that store no fixed number of bits per sample (ADPCM in blocks with headers): where
// the header states no count, or one the reader takes as wrong, the reader estimates one from
// the data's size.
bool without_fixed_width(AVCodecID id) { return av_get_exact_bits_per_sample(id) == 0; }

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
// count, which is no declaration (an estimate) unless the container states the same.
enum class Apply { FillIn, Replace, Confirm };

// A source of the declared length for the files of one reader (any, when empty) and the
// codecs `codec` accepts.
struct LengthSource {
    std::string_view reader;
    bool (*codec)(AVCodecID);
    Apply apply;
    std::optional<uint64_t> (*frames)(const ContainerFacts&);
};

// Applied in this order to the library's count.
constexpr LengthSource length_sources[] = {
    // Uncompressed PCM: the data chunk's size is exact even where the reader estimates (no
    // fact chunk, or a file cut short).
    {"wav", is_linear_pcm, Apply::FillIn, wav_header_frames},
    {"w64", is_linear_pcm, Apply::FillIn, w64_header_frames},
    {"caf", is_linear_pcm, Apply::FillIn, caf_header_frames},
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

bool serves(std::string_view source_reader, bool (*codec)(AVCodecID), const ContainerFacts& c) {
    return (source_reader.empty() || source_reader == reader_name(c.format)) &&
           codec(c.stream.codecpar->codec_id);
}

// The frame count the container declares: the library's, then each source in turn.
std::optional<uint64_t> declared_frames(const ContainerFacts& c) {
    // Chained Ogg links share one track but each counts its own frames: no one length.
    if (c.ogg && c.ogg->chained) return std::nullopt;
    auto frames = library_frames(c.format, c.stream, c.stream.codecpar->sample_rate);
    for (const LengthSource& source : length_sources) {
        if (!serves(source.reader, source.codec, c)) continue;
        if (source.apply == Apply::FillIn && frames) continue;
        if (source.apply == Apply::Confirm) {
            if (frames && source.frames(c) != frames) frames.reset();
            continue;
        }
        if (const auto declared = source.frames(c)) frames = declared;
    }
    return frames;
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

// A source of what the container tells of the stream's end, beside the frame count, for the
// files of one reader and the codecs `codec` accepts.
struct EndSource {
    std::string_view reader;
    bool (*codec)(AVCodecID);
    void (*apply)(const ContainerFacts&, StreamEnd&);
};

// An MP3 file whose last frame the file's end cut short.
void mp3_end(const ContainerFacts& c, StreamEnd& end) {
    if (c.mp3 && c.mp3->cut) end.closed = false;
}

constexpr EndSource end_sources[] = {
    {"ogg", any_codec, ogg_end},
    {"matroska,webm", any_codec, matroska_end},
    {"mp3", is_mp3, mp3_end},
    {"mov,mp4,m4a,3gp,3g2,mj2", any_codec, mp4_fragments_end},
};

StreamEnd declared_end(const ContainerFacts& c) {
    StreamEnd end;
    for (const EndSource& source : end_sources)
        if (serves(source.reader, source.codec, c)) source.apply(c, end);
    return end;
}

// A reader that found streams but the parameters of none: the probe found no audio.
bool has_described_stream(const AVFormatContext& format) {
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVCodecParameters& par = *format.streams[i]->codecpar;
        if (par.sample_rate > 0 || par.ch_layout.nb_channels > 0 ||
            par.codec_type != AVMEDIA_TYPE_AUDIO)
            return true;
    }
    return false;
}

}  // namespace

struct FormatReader::State {
    StreamFile file;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    int default_track = -1;
    // FFmpeg's Ogg reader takes the header packets of the first link of a chained Ogg FLAC
    // file and hands those of every later link on as audio. The reader drops their metadata
    // blocks and passes on a mapping packet of the first link's format, whose STREAMINFO the
    // decoder restarts with.
    std::optional<FlacFormat> ogg_flac;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        avformat_close_input(&format);
        if (io) {
            // The reader may have replaced the buffer it was given; free the current one.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

void CodecParams::Release::operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }

Packet::Packet() : packet_(av_packet_alloc()) {}
Packet::Packet(Packet&& other) noexcept : packet_(std::exchange(other.packet_, nullptr)) {}
Packet& Packet::operator=(Packet&& other) noexcept {
    std::swap(packet_, other.packet_);
    return *this;
}
Packet::~Packet() { av_packet_free(&packet_); }
uint32_t Packet::track_id() const { return static_cast<uint32_t>(packet_->stream_index); }

FormatReader::FormatReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
FormatReader::FormatReader(FormatReader&&) noexcept = default;
FormatReader& FormatReader::operator=(FormatReader&&) noexcept = default;
FormatReader::~FormatReader() = default;

const AVFormatContext* FormatReader::context() const { return state_->format; }

bool FormatReader::cut_short(const Packet& packet) const {
    const AVFormatContext& format = *state_->format;
    if (!format.pb || !avio_feof(format.pb)) return false;
    const AVPacket& p = *packet.get();
    if (p.flags & AV_PKT_FLAG_CORRUPT) return true;
    // Some readers clear the flag once a packet holds one block; a partial PCM block remains.
    return holds_partial_block(packet);
}

bool FormatReader::holds_partial_block(const Packet& packet) const {
    const AVPacket& p = *packet.get();
    const AVCodecParameters& par = *state_->format->streams[p.stream_index]->codecpar;
    return is_linear_pcm(par.codec_id) && par.block_align > 0 && p.size % par.block_align != 0;
}

bool FormatReader::keep_whole_blocks(Packet& packet) const {
    AVPacket& p = *packet.get();
    const AVCodecParameters& par = *state_->format->streams[p.stream_index]->codecpar;
    if (is_linear_pcm(par.codec_id) && par.block_align > 0) p.size -= p.size % par.block_align;
    return p.size > 0;
}

std::expected<void, ReaderError> FormatReader::next_packet(Packet& packet) {
    AVPacket* p = packet.get();
    do {
        av_packet_unref(p);
        const int r = av_read_frame(state_->format, p);
        if (r == AVERROR_EOF)
            return std::unexpected(ReaderError{ReaderError::Kind::EndOfStream, error_text(r)});
        if (r < 0) return std::unexpected(ReaderError{ReaderError::Kind::Other, error_text(r)});
    } while (state_->ogg_flac && p->stream_index == state_->default_track &&
             is_flac_metadata_packet(packet_bytes(*p)));
    const auto changed = [&] {
        if (av_packet_get_side_data(p, AV_PKT_DATA_NEW_EXTRADATA, nullptr) ||
            av_packet_get_side_data(p, AV_PKT_DATA_PARAM_CHANGE, nullptr))
            return true;
        if (!state_->ogg_flac) return false;
        const auto streaminfo = ogg_flac_streaminfo(packet_bytes(*p));
        return streaminfo && flac_format(*streaminfo) != *state_->ogg_flac;
    };
    if (p->stream_index == state_->default_track && changed())
        return std::unexpected(
            ReaderError{ReaderError::Kind::ResetRequired, "codec parameters changed"});
    return {};
}

std::expected<OpenedTrack, DecodeError> open_and_probe(const std::string& path,
                                                       const FileWatch& watch) {
    silence_library_log();

    auto state = std::make_unique<FormatReader::State>();
    auto fd = watch.open(path);
    if (!fd) return std::unexpected(fd.error());
    state->file = StreamFile{std::move(*fd), &watch, std::nullopt};
    // The container reader sees an MP3 file end with its last whole frame: tags and padding
    // after it are no audio, and a last frame the file cut short would pass for a whole one.
    const std::optional<Mp3Frames> mp3 = walk_mp3_frames(state->file.fd.get(), watch);
    if (mp3) state->file.end = mp3->audio_end;

    auto* buffer = static_cast<uint8_t*>(av_malloc(read_buffer_bytes));
    if (!buffer)
        return std::unexpected(DecodeError::decode("probe failed: " + error_text(AVERROR(ENOMEM))));
    state->io = avio_alloc_context(buffer, read_buffer_bytes, 0, &state->file, read_file, nullptr,
                                   seek_file);
    if (!state->io) {
        av_free(buffer);
        return std::unexpected(DecodeError::decode("probe failed: " + error_text(AVERROR(ENOMEM))));
    }
    state->format = avformat_alloc_context();
    if (!state->format)
        return std::unexpected(DecodeError::decode("probe failed: " + error_text(AVERROR(ENOMEM))));
    state->format->pb = state->io;
    state->format->io_open = refuse_io_open;
    // Nested readers (concat lists) open their files by protocol: allow none.
    state->format->protocol_whitelist = av_strdup("none");

    // The hint is the extension alone: the probe matches it against the readers' extensions.
    const auto extension = path_extension(path);
    // Appended, not "." + text: GCC 12 at -O3 warns falsely (-Wrestrict) on that operator+.
    std::string hint;
    if (extension) hint.append(".").append(*extension);
    int r = avformat_open_input(&state->format, hint.c_str(), nullptr, nullptr);
    if (r < 0) return std::unexpected(DecodeError::decode("probe failed: " + error_text(r)));
    // Raw MPEG audio, ADTS and FLAC streams declare rate and channels only once their first
    // frames have been read.
    r = avformat_find_stream_info(state->format, nullptr);
    if (r < 0) return std::unexpected(DecodeError::decode("probe failed: " + error_text(r)));

    const int index = av_find_best_stream(state->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        if (!has_described_stream(*state->format))
            return std::unexpected(
                DecodeError::decode("probe failed: " + error_text(AVERROR_INVALIDDATA)));
        return std::unexpected(DecodeError::decode("no default track"));
    }
    state->default_track = index;
    correct_track(*state->format, *state->format->streams[index], state->file.fd.get(), watch);
    if (const AVCodecParameters& par = *state->format->streams[index]->codecpar;
        reader_name(*state->format) == "ogg" && par.codec_id == AV_CODEC_ID_FLAC) {
        state->ogg_flac = FlacFormat{static_cast<uint32_t>(par.sample_rate),
                                     static_cast<uint32_t>(par.ch_layout.nb_channels),
                                     static_cast<uint32_t>(par.bits_per_raw_sample)};
    }

    const AVStream& stream = *state->format->streams[index];
    const AVCodecParameters& par = *stream.codecpar;
    CodecParams params;
    params.native.reset(avcodec_parameters_alloc());
    if (!params.native || avcodec_parameters_copy(params.native.get(), &par) < 0)
        return std::unexpected(DecodeError::decode("probe failed: " + error_text(AVERROR(ENOMEM))));
    params.codec = par.codec_id;
    if (par.sample_rate > 0) params.sample_rate = static_cast<uint32_t>(par.sample_rate);
    // One walk over the pages of an Ogg file serves the frame count and the stream's end.
    const std::optional<OggPages> ogg =
        reader_name(*state->format) == "ogg"
            ? std::optional(walk_ogg_pages(state->file.fd.get(), watch))
            : std::nullopt;
    const ContainerFacts facts{*state->format, stream, state->file.fd.get(), watch, ogg, mp3};
    params.frame_count = declared_frames(facts);
    params.bits_per_sample = declared_bits(par);
    params.channel_mask = channel_mask_of(par.ch_layout);
    params.linear_pcm = is_linear_pcm(par.codec_id);
    params.stream_end = declared_end(facts);

    return OpenedTrack{std::move(params), FormatReader(std::move(state)),
                       static_cast<uint32_t>(index)};
}

std::optional<std::string_view> codec_label(const CodecParams& params) {
    switch (static_cast<AVCodecID>(params.codec)) {
        case AV_CODEC_ID_VORBIS:
            return "Vorbis";
        case AV_CODEC_ID_MP1:
            return "MP1";
        case AV_CODEC_ID_MP2:
            return "MP2";
        case AV_CODEC_ID_MP3:
            return "MP3";
        case AV_CODEC_ID_AAC:
            return "AAC";
        case AV_CODEC_ID_OPUS:
            return "Opus";
        case AV_CODEC_ID_FLAC:
            return "FLAC";
        case AV_CODEC_ID_ALAC:
            return "ALAC";
        case AV_CODEC_ID_PCM_S32LE:
        case AV_CODEC_ID_PCM_S32BE:
        case AV_CODEC_ID_PCM_S24LE:
        case AV_CODEC_ID_PCM_S24BE:
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S16BE:
        case AV_CODEC_ID_PCM_S8:
        case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_F32LE:
        case AV_CODEC_ID_PCM_F32BE:
        case AV_CODEC_ID_PCM_F64LE:
        case AV_CODEC_ID_PCM_F64BE:
            return "PCM";
        default:
            return std::nullopt;
    }
}

}  // namespace quorvik
