#include "decode/container_length.h"

#include <array>
#include <cstring>

#include "decode/byte_readers.h"

namespace quorvik {

namespace {

// Chunks and pages walked before a reader gives up on a header it cannot finish.
constexpr int max_chunks = 4096;

// Bytes of the ID3v2 tag at `offset`, 0 when none.
uint64_t id3v2_size_at(const FileWatch& watch, int fd, uint64_t offset) {
    std::array<uint8_t, 10> h{};
    if (!read_exact_at(watch, fd, offset, h)) return 0;
    return id3v2_size(h);
}

}  // namespace

std::optional<uint64_t> wav_data_frames(int fd, const FileWatch& watch) {
    std::array<uint8_t, 12> riff{};
    if (!read_exact_at(watch, fd, 0, riff) || !tag_is(riff.data() + 8, "WAVE")) return std::nullopt;
    const bool wide = tag_is(riff.data(), "RF64") || tag_is(riff.data(), "BW64");
    if (!wide && !tag_is(riff.data(), "RIFF")) return std::nullopt;
    uint64_t offset = 12;
    // RF64 and BW64 keep the 64-bit data size in the ds64 chunk that comes first; the data
    // chunk's own 32-bit size is a placeholder there.
    std::optional<uint64_t> wide_data_size;
    if (wide) {
        std::array<uint8_t, 8 + 24> ds64{};
        if (!read_exact_at(watch, fd, offset, ds64) || !tag_is(ds64.data(), "ds64") ||
            le32(ds64.data() + 4) < 24)
            return std::nullopt;
        wide_data_size = le64(ds64.data() + 16);
    }
    uint32_t block_align = 0;
    for (int i = 0; i < max_chunks; ++i) {
        std::array<uint8_t, 8> chunk{};
        if (!read_exact_at(watch, fd, offset, chunk)) return std::nullopt;
        const uint32_t size = le32(chunk.data() + 4);
        if (tag_is(chunk.data(), "fmt ")) {
            std::array<uint8_t, 14> fmt{};
            if (size < fmt.size() || !read_exact_at(watch, fd, offset + 8, fmt))
                return std::nullopt;
            block_align = le16(fmt.data() + 12);
        } else if (tag_is(chunk.data(), "data")) {
            if (block_align == 0) return std::nullopt;
            if (wide_data_size) return *wide_data_size / block_align;
            // 0xFFFFFFFF: a stream written without knowing its length.
            if (size == UINT32_MAX) return std::nullopt;
            return size / block_align;
        }
        offset += 8 + uint64_t{size} + (size & 1);
    }
    return std::nullopt;
}

std::optional<uint64_t> w64_data_frames(int fd, const FileWatch& watch) {
    // Sony Wave64: RIFF's layout with GUIDs for chunk IDs and 64-bit sizes that count the
    // 24-byte chunk header; chunks start on 8-byte boundaries.
    constexpr std::array<uint8_t, 16> riff_guid = {0x72, 0x69, 0x66, 0x66, 0x2e, 0x91, 0xcf, 0x11,
                                                   0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00};
    // "wave", "fmt " and "data" share the tail of their GUIDs.
    const auto is_guid = [](const uint8_t* bytes, const char(&tag)[5]) {
        constexpr std::array<uint8_t, 12> tail = {0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1,
                                                  0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};
        return tag_is(bytes, tag) && std::memcmp(bytes + 4, tail.data(), tail.size()) == 0;
    };
    constexpr uint64_t header_bytes = 24;
    std::array<uint8_t, 40> file{};
    if (!read_exact_at(watch, fd, 0, file) || std::memcmp(file.data(), riff_guid.data(), 16) != 0 ||
        !is_guid(file.data() + 24, "wave"))
        return std::nullopt;
    uint64_t offset = file.size();
    uint32_t block_align = 0;
    for (int i = 0; i < max_chunks; ++i) {
        std::array<uint8_t, header_bytes> chunk{};
        if (!read_exact_at(watch, fd, offset, chunk)) return std::nullopt;
        const uint64_t size = le64(chunk.data() + 16);
        if (size < header_bytes || size > INT64_MAX) return std::nullopt;
        if (is_guid(chunk.data(), "fmt ")) {
            std::array<uint8_t, 14> fmt{};
            if (size < header_bytes + fmt.size() ||
                !read_exact_at(watch, fd, offset + header_bytes, fmt))
                return std::nullopt;
            block_align = le16(fmt.data() + 12);
        } else if (is_guid(chunk.data(), "data")) {
            if (block_align == 0) return std::nullopt;
            return (size - header_bytes) / block_align;
        }
        const uint64_t padded = (size + 7) & ~uint64_t{7};
        if (__builtin_add_overflow(offset, padded, &offset)) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<uint64_t> caf_data_frames(int fd, const FileWatch& watch) {
    std::array<uint8_t, 8> file{};
    if (!read_exact_at(watch, fd, 0, file) || !tag_is(file.data(), "caff")) return std::nullopt;
    uint64_t offset = 8;
    uint32_t bytes_per_packet = 0;
    uint32_t frames_per_packet = 0;
    for (int i = 0; i < max_chunks; ++i) {
        std::array<uint8_t, 12> chunk{};
        if (!read_exact_at(watch, fd, offset, chunk)) return std::nullopt;
        const uint64_t size = be64(chunk.data() + 4);
        if (tag_is(chunk.data(), "desc")) {
            std::array<uint8_t, 32> desc{};
            if (size < desc.size() || !read_exact_at(watch, fd, offset + 12, desc))
                return std::nullopt;
            bytes_per_packet = be32(desc.data() + 16);
            frames_per_packet = be32(desc.data() + 20);
        } else if (tag_is(chunk.data(), "data")) {
            // -1: the data runs to the end of the file; the first 4 bytes are an edit count.
            if (bytes_per_packet == 0 || frames_per_packet == 0 || size == UINT64_MAX || size < 4)
                return std::nullopt;
            return (size - 4) / bytes_per_packet * frames_per_packet;
        }
        if (size > INT64_MAX || __builtin_add_overflow(offset, 12 + size, &offset))
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<uint64_t> caf_packet_table_frames(int fd, const FileWatch& watch) {
    std::array<uint8_t, 8> file{};
    if (!read_exact_at(watch, fd, 0, file) || !tag_is(file.data(), "caff")) return std::nullopt;
    uint64_t offset = 8;
    for (int i = 0; i < max_chunks; ++i) {
        std::array<uint8_t, 12> chunk{};
        if (!read_exact_at(watch, fd, offset, chunk)) return std::nullopt;
        const uint64_t size = be64(chunk.data() + 4);
        // A table after the data is FFmpeg's layout, whose count of valid frames is every
        // packet at its nominal size, the last one's unused frames included.
        if (tag_is(chunk.data(), "data")) return std::nullopt;
        if (tag_is(chunk.data(), "pakt")) {
            // Packet count, then the valid frames (both 64-bit), priming and remainder frames.
            std::array<uint8_t, 24> table{};
            if (size < table.size() || !read_exact_at(watch, fd, offset + 12, table))
                return std::nullopt;
            const uint64_t valid = be64(table.data() + 8);
            if (valid == 0 || valid > INT64_MAX) return std::nullopt;
            return valid;
        }
        if (size > INT64_MAX || __builtin_add_overflow(offset, 12 + size, &offset))
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<uint64_t> mp3_gapless_frames(int fd, const FileWatch& watch) {
    uint64_t offset = 0;
    for (int i = 0; i < max_chunks; ++i) {
        const uint64_t tag = id3v2_size_at(watch, fd, offset);
        if (tag == 0) break;
        offset += tag;
    }
    std::array<uint8_t, 4> h{};
    if (!read_exact_at(watch, fd, offset, h) || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return std::nullopt;
    // ISO/IEC 11172-3 and 13818-3 frame header: version, layer (III only), channel mode.
    const int version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (h[1] >> 1) & 3;    // 1: layer III
    if (version == 1 || layer != 1) return std::nullopt;
    const bool mpeg1 = version == 3;
    const bool mono = ((h[3] >> 6) & 3) == 3;
    // The tag sits after the layer III side information.
    const uint64_t side_info = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const uint64_t samples_per_frame = mpeg1 ? 1152 : 576;

    std::array<uint8_t, 8 + 4 + 4 + 100 + 4 + 24> tag{};
    if (!read_exact_at(watch, fd, offset + 4 + side_info, tag)) return std::nullopt;
    if (!tag_is(tag.data(), "Xing") && !tag_is(tag.data(), "Info")) return std::nullopt;
    const uint32_t flags = be32(tag.data() + 4);
    if (!(flags & 1)) return std::nullopt;
    const uint64_t frames = be32(tag.data() + 8);
    size_t pos = 12;
    if (flags & 2) pos += 4;    // byte count
    if (flags & 4) pos += 100;  // seek table
    if (flags & 8) pos += 4;    // quality
    // The encoder extension: a 9-byte version text, then at byte 21 the 12-bit delay and
    // 12-bit padding. Only encoders known to write it this way are trusted.
    const uint8_t* ext = tag.data() + pos;
    if (!tag_is(ext, "LAME") && !tag_is(ext, "Lavf") && !tag_is(ext, "Lavc")) return std::nullopt;
    const uint32_t delays = uint32_t{ext[21]} << 16 | uint32_t{ext[22]} << 8 | ext[23];
    const uint64_t delay = delays >> 12;
    const uint64_t padding = delays & 0xFFF;
    const uint64_t total = frames * samples_per_frame;
    if (total <= delay + padding) return std::nullopt;
    return total - delay - padding;
}

std::optional<uint64_t> flac_extradata_total(std::span<const uint8_t> extradata) {
    constexpr size_t streaminfo_bytes = 34;
    // "fLaC" and the STREAMINFO block's 4-byte header, or the bare block.
    if (extradata.size() >= 8 + streaminfo_bytes && std::memcmp(extradata.data(), "fLaC", 4) == 0)
        extradata = extradata.subspan(8);
    if (extradata.size() < streaminfo_bytes) return std::nullopt;
    // 36 bits after rate, channels and width, from the low nibble of byte 13.
    const uint64_t total = uint64_t{extradata[13] & 0x0Fu} << 32 | be32(extradata.data() + 14);
    if (total == 0) return std::nullopt;
    return total;
}

}  // namespace quorvik
