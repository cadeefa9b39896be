#include "decode/ogg_flac_headers.h"

#include <algorithm>
#include <array>
#include <bit>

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

std::optional<uint32_t> flac_frame_block_size(std::span<const uint8_t> packet) {
    // The 14-bit frame sync and a reserved 0 bit, then the blocking strategy bit; the block
    // size code in the high nibble of the third byte.
    if (packet.size() < 5 || packet[0] != 0xFF || (packet[1] & 0xFE) != 0xF8) return std::nullopt;
    const uint32_t code = packet[2] >> 4;
    if (code == 0) return std::nullopt;  // reserved
    if (code == 1) return 192;
    if (code <= 5) return 576u << (code - 2);
    if (code >= 8) return 256u << (code - 8);
    // Codes 6 and 7: the size less one in 8 or 16 bits after the frame or sample number, which
    // is coded like UTF-8 in 1 to 7 bytes (its first byte's leading ones count them).
    const uint8_t lead = packet[4];
    const size_t number_bytes = lead < 0x80 ? 1 : static_cast<size_t>(std::countl_one(lead));
    if (number_bytes == 1 && lead >= 0x80) return std::nullopt;
    if (number_bytes > 7) return std::nullopt;
    const size_t at = 4 + number_bytes;
    if (code == 6) {
        if (packet.size() < at + 1) return std::nullopt;
        return uint32_t{packet[at]} + 1;
    }
    if (packet.size() < at + 2) return std::nullopt;
    return (uint32_t{packet[at]} << 8 | packet[at + 1]) + 1;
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
