#pragma once
// The codec decoder of an opened track (FFmpeg libavcodec), created with decoded-data
// verification for FLAC and MP3 only: a frame whose CRC does not match is a decode error. Packets
// go in with `send`, decoded buffers come out with `receive` until it needs more input; `send_end`
// drains what the codec still holds at the end of the stream.

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode/decoded_buffer.h"
#include "decode/open_probe.h"
#include "foundation/decode_error.h"

struct AVCodecContext;
struct AVFrame;

namespace quorvik {

namespace detail {
// The owners of the codec's context and of the frame it decodes into.
struct FreeCodecContext {
    void operator()(AVCodecContext* context) const;
};
struct FreeFrame {
    void operator()(AVFrame* frame) const;
};
}  // namespace detail

// A decoder failure with its printable description. `Malformed` is data the codec rejected
// (a caller may skip the packet); `Other` is anything else, such as exhausted memory.
struct DecoderError {
    enum class Kind { Malformed, Other };
    Kind kind;
    std::string description;
};

class Decoder {
  public:
    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;
    ~Decoder();

    // An Ogg FLAC mapping packet, which begins each later link of a chained file, is no audio:
    // the FLAC decoder starts again from its STREAMINFO (the link may use larger blocks).
    std::expected<void, DecoderError> send(const Packet& packet);
    std::expected<void, DecoderError> send_end();

    // The next decoded buffer, valid until the next call; none when the decoder needs another
    // packet or has been drained.
    std::expected<std::optional<DecodedBuffer>, DecoderError> receive();

  private:
    using ContextPtr = std::unique_ptr<AVCodecContext, detail::FreeCodecContext>;
    using FramePtr = std::unique_ptr<AVFrame, detail::FreeFrame>;

    Decoder(ContextPtr context, FramePtr frame);
    std::expected<void, DecoderError> restart(std::span<const uint8_t, 34> streaminfo);
    friend std::expected<Decoder, DecodeError> make_decoder(const OpenedTrack& track);

    // Released in reverse order: the frame before the context.
    ContextPtr context_;
    FramePtr frame_;
};

// The view of a decoded frame that `Decoder::receive` hands out, valid while the frame is.
// Fails with `Other` and "unsupported sample format" for a format that is none of FFmpeg's
// sample formats (every one of them has a `SampleFormat`).
std::expected<DecodedBuffer, DecoderError> describe_frame(const AVFrame& frame);

// Fails with the fixed sentence "Opus decoding is not supported yet" for Opus tracks and with
// "no decoder: {}" when no decoder takes the codec parameters.
std::expected<Decoder, DecodeError> make_decoder(const OpenedTrack& track);

}  // namespace quorvik
