#pragma once
// The header packets of an Ogg FLAC stream. Each link of a chained file begins with its own:
// the mapping packet (0x7F "FLAC", the mapping's version and header count, then "fLaC" and the
// STREAMINFO block), then one metadata block per packet. Audio packets are FLAC frames, which
// begin with the frame sync, whose first byte 0xFF is no metadata block type.

#include <cstdint>
#include <optional>
#include <span>

namespace quorvik {

// The 34-byte STREAMINFO block of a mapping packet; none for any other packet.
std::optional<std::span<const uint8_t, 34>> ogg_flac_streaminfo(std::span<const uint8_t> packet);

// True for a packet that is one metadata block (its 4-byte header and a body that fills it).
bool is_flac_metadata_packet(std::span<const uint8_t> packet);

// The samples per channel of the FLAC frame whose header `packet` begins with; none for a
// packet that begins no frame header (a header packet, say) or one cut before its block size.
std::optional<uint32_t> flac_frame_block_size(std::span<const uint8_t> packet);

// What a STREAMINFO block says of the stream's format.
struct FlacFormat {
    uint32_t sample_rate = 0;
    uint32_t channels = 0;
    uint32_t bits_per_sample = 0;
    bool operator==(const FlacFormat&) const = default;
};
FlacFormat flac_format(std::span<const uint8_t, 34> streaminfo);

}  // namespace quorvik
