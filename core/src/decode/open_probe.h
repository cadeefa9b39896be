#pragma once
// Opens an audio file for FFmpeg through our own buffered byte stream and selects its default
// audio track. `OpenedTrack` owns the file, the container reader and the track's codec
// parameters; it releases the reader (and with it the file), then the parameters.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "decode/stream_check.h"
#include "foundation/decode_error.h"
#include "foundation/file_watch.h"

struct AVCodecParameters;
struct AVFormatContext;
struct AVPacket;

namespace quorvik {

// What the callers read of the default track, beside an owned copy of the full codec
// parameters (extra data included) that `make_decoder` passes on.
struct CodecParams {
    // The codec id of the decoding platform.
    int codec = 0;
    // Absent when not declared or 0.
    std::optional<uint32_t> sample_rate;
    // Frames the container declares for the track (not an estimate from the bit rate or the
    // data's size): the gapless count where the container records the encoder's delay and
    // padding.
    std::optional<uint64_t> frame_count;
    // Native sample width the stream declares: the lossless codecs' own width, the valid bits
    // of linear PCM; absent for lossy, companded and ADPCM codecs.
    std::optional<uint32_t> bits_per_sample;
    // One bit per channel position; a layout known only by its channel count takes the lowest
    // bits. Absent without channels or beyond 32 of them.
    std::optional<uint32_t> channel_mask;
    // Uncompressed PCM, integer or float: the decoder delivers the stored frames one for one,
    // so that the declared count is what a whole stream decodes to.
    bool linear_pcm = false;
    // What the container tells of where the stream ends, beside the frame count.
    StreamEnd stream_end;

    struct Release {
        void operator()(AVCodecParameters* p) const;
    };
    std::unique_ptr<AVCodecParameters, Release> native;
};

struct OpenedTrack;

// One container packet, owned; refilled by `FormatReader::next_packet`.
class Packet {
  public:
    Packet();
    Packet(Packet&&) noexcept;
    Packet& operator=(Packet&&) noexcept;
    ~Packet();

    uint32_t track_id() const;
    AVPacket* get() { return packet_; }
    const AVPacket* get() const { return packet_; }

  private:
    AVPacket* packet_;
};

// Why the reader delivered no packet, with its printable description.
struct ReaderError {
    enum class Kind { EndOfStream, ResetRequired, Other };
    Kind kind;
    std::string description;
};

// The container reader over the open file.
class FormatReader {
  public:
    FormatReader(FormatReader&&) noexcept;
    FormatReader& operator=(FormatReader&&) noexcept;
    ~FormatReader();

    // Replaces `packet` by the next packet of any track. A packet of the default track that
    // announces new codec parameters gives `ResetRequired`, as does the mapping packet of a
    // later link of a chained Ogg FLAC file in another format; that link's metadata blocks are
    // no audio and are passed over.
    std::expected<void, ReaderError> next_packet(Packet& packet);

    const AVFormatContext* context() const;

    // True for the last packet read when the file ended inside it: read up to the end of the
    // file and flagged corrupt by the reader, or holding a partial block of linear PCM. Such
    // a packet is the end of the stream.
    bool cut_short(const Packet& packet) const;
    // True for a packet of linear PCM that ends inside a block (one frame of every channel).
    bool holds_partial_block(const Packet& packet) const;
    // Drops the partial block at the end of a linear PCM packet; other packets stay as they
    // are. False when nothing is left.
    bool keep_whole_blocks(Packet& packet) const;

  private:
    struct State;
    explicit FormatReader(std::unique_ptr<State> state);
    friend std::expected<OpenedTrack, DecodeError> open_and_probe(const std::string& path,
                                                                  const FileWatch& watch);

    std::unique_ptr<State> state_;
};

struct OpenedTrack {
    CodecParams codec_params;
    FormatReader reader;
    uint32_t track_id = 0;
};

// Fails with Io (the system's text) when the file cannot be opened, "probe failed: {}" when no
// container reader takes it or the reader finds no described stream, "no default track" when
// it holds no audio track. The reader's reads are held to `watch`, which must outlive it.
std::expected<OpenedTrack, DecodeError> open_and_probe(const std::string& path,
                                                       const FileWatch& watch);

// The codec label of the track's codec ("AAC", "PCM", ...), absent for codecs without one.
std::optional<std::string_view> codec_label(const CodecParams& params);

}  // namespace quorvik
