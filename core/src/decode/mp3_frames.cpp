#include "decode/mp3_frames.h"

#include <algorithm>
#include <array>
#include <span>

#include "decode/byte_readers.h"
#include "decode/forward_reader.h"
#include "decode/trailing_tags.h"

namespace quorvik {

namespace {

constexpr size_t header_bytes = 4;

// Layer III bit rates in kbit/s by bit-rate index 1 to 14: ISO/IEC 11172-3 2.4.2.3 (MPEG-1)
// and ISO/IEC 13818-3 2.4.2.3 (MPEG-2, and MPEG-2.5 likewise).
constexpr std::array<uint32_t, 15> mpeg1_kbps = {0,   32,  40,  48,  56,  64,  80, 96,
                                                 112, 128, 160, 192, 224, 256, 320};
constexpr std::array<uint32_t, 15> mpeg2_kbps = {0,  8,  16, 24,  32,  40,  48, 56,
                                                 64, 80, 96, 112, 128, 144, 160};
// Sample rates by sample-rate index 0 to 2, for MPEG-1, MPEG-2 and MPEG-2.5.
constexpr std::array<uint32_t, 3> mpeg1_rates = {44100, 48000, 32000};
constexpr std::array<uint32_t, 3> mpeg2_rates = {22050, 24000, 16000};
constexpr std::array<uint32_t, 3> mpeg25_rates = {11025, 12000, 8000};

struct FrameHeader {
    // The version, layer and sample-rate bits, which every frame of one stream shares.
    uint32_t stream_bits;
    uint64_t bytes;
};

// The layer III frame whose header `h` begins: none for anything else, free format included.
std::optional<FrameHeader> layer3_header(std::span<const uint8_t> h) {
    if (h.size() < header_bytes || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
    const unsigned version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const unsigned layer = (h[1] >> 1) & 3;    // 1: layer III
    const unsigned rate_index = h[2] >> 4;
    const unsigned frequency = (h[2] >> 2) & 3;
    if (version == 1 || layer != 1 || rate_index == 0 || rate_index == 15 || frequency == 3)
        return std::nullopt;
    const bool mpeg1 = version == 3;
    const uint64_t bit_rate = uint64_t{(mpeg1 ? mpeg1_kbps : mpeg2_kbps)[rate_index]} * 1000;
    const uint64_t sample_rate = (mpeg1          ? mpeg1_rates
                                  : version == 2 ? mpeg2_rates
                                                 : mpeg25_rates)[frequency];
    // 1152 samples a frame for MPEG-1, 576 for the lower rates, in bytes; a padded frame has
    // one byte more.
    const uint64_t samples_over_8 = mpeg1 ? 144 : 72;
    const uint64_t padding = (h[2] >> 1) & 1;
    return FrameHeader{(uint32_t{h[1]} & 0xFE) << 8 | (h[2] & 0x0C),
                       samples_over_8 * bit_rate / sample_rate + padding};
}

// Whether the bytes [from, to) are all zero.
std::optional<bool> all_zero(ForwardReader& reader, uint64_t from, uint64_t to) {
    while (from < to) {
        const auto bytes =
            reader.bytes(from, static_cast<size_t>(std::min<uint64_t>(to - from, 65536)));
        if (!bytes || bytes->empty()) return std::nullopt;
        if (std::ranges::any_of(*bytes, [](uint8_t b) { return b != 0; })) return false;
        from += bytes->size();
    }
    return true;
}

}  // namespace

std::optional<Mp3Frames> walk_mp3_frames(int fd, const FileWatch& watch) {
    const auto file_size = watch.size_of(fd);
    if (!file_size) return std::nullopt;
    const uint64_t size = *file_size;
    uint64_t offset = leading_id3v2_end(watch, fd);
    // Every file opened comes here: one that does not begin with a layer III frame costs
    // these few bytes alone.
    std::array<uint8_t, header_bytes> first_bytes{};
    if (offset >= size || !read_exact_at(watch, fd, offset, first_bytes)) return std::nullopt;
    const auto first = layer3_header(first_bytes);
    if (!first) return std::nullopt;

    ForwardReader reader(watch, fd, size);
    uint64_t tags = trailing_tags_start(watch, fd, offset, size);
    bool whole_frame = false;
    while (offset < tags) {
        const auto bytes = reader.bytes(offset, header_bytes);
        if (!bytes) return std::nullopt;
        const auto frame = layer3_header(*bytes);
        if (!frame || frame->stream_bits != first->stream_bits) break;
        if (frame->bytes > tags - offset) {
            // A last frame that ends with the file: what looked like a tag was its data.
            if (frame->bytes == size - offset) {
                offset = tags = size;
                whole_frame = true;
                break;
            }
            // One that ends past the file's end or inside the tags was cut short (and the
            // file tagged after).
            if (!whole_frame) return std::nullopt;
            return Mp3Frames{offset, true};
        }
        offset += frame->bytes;
        whole_frame = true;
    }
    const auto padding = all_zero(reader, offset, tags);
    if (!whole_frame || !padding || !*padding) return std::nullopt;
    return Mp3Frames{offset, false};
}

}  // namespace quorvik
