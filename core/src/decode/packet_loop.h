#pragma once
// The general decoder's packet loop, which the general route and the codec-lattice search's
// second decode share: the file opened and probed, its track's spec checked, its decoder made,
// then packet after packet decoded into interleaved f32 buffers for the caller, and what the
// decoder holds back drained at the end. What a caller makes of a packet the decoder rejects,
// of a packet the file's end cut short and of a reader reset is its policy, a value.

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "decode/decoded_buffer.h"
#include "decode/decoder.h"
#include "decode/open_probe.h"
#include "foundation/decode_error.h"
#include "foundation/file_watch.h"

namespace quorvik {

// The default track ready to decode. The decoder goes before the track that it decodes.
struct GeneralStream {
    OpenedTrack track;
    // The track's rate and channel mask as declared, which every decoded buffer must keep.
    SignalSpec spec;
    Decoder decoder;
};

// Fails as `open_and_probe`, then `check_track_spec` on the track's declared rate and channel
// mask, then `make_decoder` do, the first failure ending it. The reads are held to `watch`.
std::expected<GeneralStream, DecodeError> open_general_stream(const std::string& path,
                                                              const FileWatch& watch);

struct PacketPolicy {
    // The failure when the reader demands a decoder reset.
    DecodeSentence reset;
    // A packet, buffer or end of stream the decoder rejects as malformed is passed over, the
    // loop going on with the next packet; otherwise any decoder failure fails the loop.
    bool pass_over_malformed = false;
    // A packet the file's end cut short ends the stream: only its whole PCM blocks are decoded,
    // and the decoder may reject its remains without that being a failure. Otherwise it is
    // decoded like any other packet.
    bool end_at_cut_packet = false;
};

// Receives each decoded buffer, its rate and channel count checked against the track's spec,
// with its samples interleaved as f32, every one finite. A failure it returns ends the loop.
using BufferFeed =
    std::function<std::expected<void, DecodeError>(const DecodedBuffer&, std::span<const float>)>;

// How the loop ended when no failure ended it.
struct PacketLoopEnd {
    // `stop` was requested before a packet: the loop ended there, nothing drained.
    bool stopped = false;
    // The file ended inside a packet (seen under `end_at_cut_packet` only).
    bool cut_short = false;
    // It ended inside a PCM block of that packet.
    bool cut_inside_frame = false;
};

// Decodes the stream's packets of its track in order into `feed` until the reader's end of
// stream, then drains the decoder. Fails with the policy's reset text, "packet error: {}" with
// the reader's text, "decode error: {}" with the decoder's (where the policy does not pass it
// over), "stream changed during decoding" for a buffer of another rate or channel count,
// "non-finite PCM sample", or the feed's failure; a failure leaves the frames before it fed.
// Once `stop` is requested the loop ends before its next packet.
std::expected<PacketLoopEnd, DecodeError> run_packet_loop(GeneralStream& stream,
                                                          const PacketPolicy& policy,
                                                          const BufferFeed& feed,
                                                          std::stop_token stop = {});

}  // namespace quorvik
