#include "decode/open_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "decode/codec_facts.h"
#include "decode/declared_length.h"
#include "decode/ffmpeg_support.h"
#include "decode/labels.h"
#include "decode/mp3_frames.h"
#include "decode/ogg_flac_headers.h"
#include "decode/ogg_pages.h"
#include "decode/track_corrections.h"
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

std::span<const uint8_t> packet_bytes(const AVPacket& packet) {
    return {packet.data, static_cast<size_t>(packet.size)};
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

// The probe's failure, with the library's description of why.
DecodeError probe_failed(int code) {
    return DecodeError::decode(DecodeStage::Probe, error_text(code));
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
    if (!buffer) return std::unexpected(probe_failed(AVERROR(ENOMEM)));
    state->io = avio_alloc_context(buffer, read_buffer_bytes, 0, &state->file, read_file, nullptr,
                                   seek_file);
    if (!state->io) {
        av_free(buffer);
        return std::unexpected(probe_failed(AVERROR(ENOMEM)));
    }
    state->format = avformat_alloc_context();
    if (!state->format) return std::unexpected(probe_failed(AVERROR(ENOMEM)));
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
    if (r < 0) return std::unexpected(probe_failed(r));
    // Raw MPEG audio, ADTS and FLAC streams declare rate and channels only once their first
    // frames have been read.
    r = avformat_find_stream_info(state->format, nullptr);
    if (r < 0) return std::unexpected(probe_failed(r));

    const int index = av_find_best_stream(state->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        if (!has_described_stream(*state->format))
            return std::unexpected(probe_failed(AVERROR_INVALIDDATA));
        return std::unexpected(DecodeError::decode(DecodeSentence::NoDefaultTrack));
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
        return std::unexpected(probe_failed(AVERROR(ENOMEM)));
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
    return codec_label(static_cast<AVCodecID>(params.codec));
}

}  // namespace quorvik
