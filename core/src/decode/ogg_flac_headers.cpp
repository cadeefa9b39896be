#include "decode/ogg_flac_headers.h"

#include <algorithm>
#include <array>

namespace quorvik {

namespace {

constexpr size_t streaminfo_bytes = 34;
// 0x7F "FLAC", version (2 bytes), header count (2 bytes), "fLaC", the block's header.
constexpr size_t streaminfo_at = 5 + 2 + 2 + 4 + 4;

}  // namespace

std::optional<std::span<const uint8_t, 34>> ogg_flac_streaminfo(std::span<const uint8_t> packet) {
    constexpr std::array<uint8_t, 5> mapping = {0x7F, 'F', 'L', 'A', 'C'};
    constexpr std::array<uint8_t, 4> marker = {'f', 'L', 'a', 'C'};
    if (packet.size() < streaminfo_at + streaminfo_bytes ||
        !std::ranges::equal(packet.first(mapping.size()), mapping) ||
        !std::ranges::equal(packet.subspan(9, marker.size()), marker) || (packet[13] & 0x7F) != 0)
        return std::nullopt;
    return std::span<const uint8_t, streaminfo_bytes>(packet.data() + streaminfo_at,
                                                      streaminfo_bytes);
}

bool is_flac_metadata_packet(std::span<const uint8_t> packet) {
    if (packet.size() < 4 || (packet[0] & 0x7F) == 0x7F) return false;
    const uint32_t length = uint32_t{packet[1]} << 16 | uint32_t{packet[2]} << 8 | packet[3];
    return length == packet.size() - 4;
}

FlacFormat flac_format(std::span<const uint8_t, 34> streaminfo) {
    // After the block sizes and frame sizes: 20 bits of rate, 3 of channels less one, 5 of
    // bits per sample less one.
    const auto* b = streaminfo.data() + 10;
    return FlacFormat{
        .sample_rate = uint32_t{b[0]} << 12 | uint32_t{b[1]} << 4 | uint32_t{b[2]} >> 4,
        .channels = ((uint32_t{b[2]} >> 1) & 0x7) + 1,
        .bits_per_sample = ((uint32_t{b[2]} & 0x1) << 4 | uint32_t{b[3]} >> 4) + 1,
    };
}

}  // namespace quorvik
