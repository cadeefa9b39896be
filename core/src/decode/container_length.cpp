#include "decode/container_length.h"

#include <array>
#include <cstring>

#include "decode/byte_readers.h"
#include "decode/chunk_walk.h"
#include "decode/wave_header.h"

namespace quorvik {

std::optional<uint64_t> wav_data_frames(int fd, const FileWatch& watch) {
    const auto file = read_wave_file(fd, watch);
    if (!file) return std::nullopt;
    uint32_t block_align = 0;
    ChunkWalk walk(riff_chunks, watch, fd, wave_chunks_start);
    while (const auto chunk = walk.next()) {
        if (chunk->is("fmt ")) {
            std::array<uint8_t, 14> fmt{};
            if (chunk->size < fmt.size() || !read_exact_at(watch, fd, chunk->data_offset, fmt))
                return std::nullopt;
            block_align = le16(fmt.data() + 12);
        } else if (chunk->is("data")) {
            if (block_align == 0) return std::nullopt;
            // RF64 and BW64 keep the 64-bit data size in the ds64 chunk; the data chunk's own
            // 32-bit size is a placeholder there.
            if (file->wide) return file->ds64_data_size / block_align;
            // 0xFFFFFFFF: a stream written without knowing its length.
            if (chunk->size == UINT32_MAX) return std::nullopt;
            return chunk->size / block_align;
        }
    }
    return std::nullopt;
}

std::optional<uint64_t> w64_data_frames(int fd, const FileWatch& watch) {
    // Sony Wave64: RIFF's layout with GUIDs for chunk IDs.
    constexpr std::array<uint8_t, 16> riff_guid = {0x72, 0x69, 0x66, 0x66, 0x2e, 0x91, 0xcf, 0x11,
                                                   0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00};
    // "wave", "fmt " and "data" share the tail of their GUIDs.
    const auto is_guid = [](const uint8_t* bytes, const char(&tag)[5]) {
        constexpr std::array<uint8_t, 12> tail = {0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1,
                                                  0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};
        return tag_is(bytes, tag) && std::memcmp(bytes + 4, tail.data(), tail.size()) == 0;
    };
    std::array<uint8_t, 40> file{};
    if (!read_exact_at(watch, fd, 0, file) || std::memcmp(file.data(), riff_guid.data(), 16) != 0 ||
        !is_guid(file.data() + 24, "wave"))
        return std::nullopt;
    uint32_t block_align = 0;
    ChunkWalk walk(w64_chunks, watch, fd, file.size());
    while (const auto chunk = walk.next()) {
        // A size beyond the signed range is no size, whichever chunk holds it.
        if (chunk->size > INT64_MAX) return std::nullopt;
        if (is_guid(chunk->id.data(), "fmt ")) {
            std::array<uint8_t, 14> fmt{};
            if (chunk->data_size < fmt.size() || !read_exact_at(watch, fd, chunk->data_offset, fmt))
                return std::nullopt;
            block_align = le16(fmt.data() + 12);
        } else if (is_guid(chunk->id.data(), "data")) {
            if (block_align == 0) return std::nullopt;
            return chunk->data_size / block_align;
        }
    }
    return std::nullopt;
}

namespace {

// The chunks of a CAF file after its 8-byte file header; none when it is no CAF file.
std::optional<ChunkWalk> caf_walk(int fd, const FileWatch& watch) {
    std::array<uint8_t, 8> file{};
    if (!read_exact_at(watch, fd, 0, file) || !tag_is(file.data(), "caff")) return std::nullopt;
    return ChunkWalk(caf_chunks, watch, fd, file.size());
}

}  // namespace

std::optional<uint64_t> caf_data_frames(int fd, const FileWatch& watch) {
    auto walk = caf_walk(fd, watch);
    if (!walk) return std::nullopt;
    uint32_t bytes_per_packet = 0;
    uint32_t frames_per_packet = 0;
    while (const auto chunk = walk->next()) {
        if (chunk->is("desc")) {
            std::array<uint8_t, 32> desc{};
            if (chunk->size < desc.size() || !read_exact_at(watch, fd, chunk->data_offset, desc))
                return std::nullopt;
            bytes_per_packet = be32(desc.data() + 16);
            frames_per_packet = be32(desc.data() + 20);
        } else if (chunk->is("data")) {
            // -1: the data runs to the end of the file; the first 4 bytes are an edit count.
            const uint64_t size = chunk->size;
            if (bytes_per_packet == 0 || frames_per_packet == 0 || size == UINT64_MAX || size < 4)
                return std::nullopt;
            return (size - 4) / bytes_per_packet * frames_per_packet;
        }
    }
    return std::nullopt;
}

std::optional<uint64_t> caf_packet_table_frames(int fd, const FileWatch& watch) {
    auto walk = caf_walk(fd, watch);
    if (!walk) return std::nullopt;
    while (const auto chunk = walk->next()) {
        // A table after the data is FFmpeg's layout, whose count of valid frames is every
        // packet at its nominal size, the last one's unused frames included.
        if (chunk->is("data")) return std::nullopt;
        if (chunk->is("pakt")) {
            // Packet count, then the valid frames (both 64-bit), priming and remainder frames.
            std::array<uint8_t, 24> table{};
            if (chunk->size < table.size() || !read_exact_at(watch, fd, chunk->data_offset, table))
                return std::nullopt;
            const uint64_t valid = be64(table.data() + 8);
            if (valid == 0 || valid > INT64_MAX) return std::nullopt;
            return valid;
        }
    }
    return std::nullopt;
}

std::optional<uint64_t> mp3_gapless_frames(int fd, const FileWatch& watch) {
    const uint64_t offset = leading_id3v2_end(watch, fd);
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

std::optional<MovieDuration> mp4_fragmented_duration(int fd, const FileWatch& watch) {
    // A box's data: a version byte and 24 bits of flags, then its fields, 64-bit ones in
    // version 1 (ISO/IEC 14496-12).
    const auto full_box = [&](const Chunk& box, std::span<uint8_t> out) {
        return box.data_size >= out.size() && read_exact_at(watch, fd, box.data_offset, out);
    };
    ChunkWalk file(mp4_boxes, watch, fd, 0);
    while (const auto moov = file.next()) {
        if (!moov->is("moov")) continue;
        if (!moov->data_end) return std::nullopt;
        std::optional<uint32_t> timescale;
        std::optional<uint64_t> duration;
        ChunkWalk boxes(mp4_boxes, watch, fd, moov->data_offset, *moov->data_end);
        while (const auto box = boxes.next()) {
            if (box->is("mvhd")) {
                // Creation and modification times, then the timescale.
                std::array<uint8_t, 4 + 16 + 4> mvhd{};
                if (!full_box(*box, std::span(mvhd).first(4))) return std::nullopt;
                const size_t at = mvhd[0] == 1 ? 4 + 16 : 4 + 8;
                if (!full_box(*box, std::span(mvhd).first(at + 4))) return std::nullopt;
                timescale = be32(mvhd.data() + at);
            } else if (box->is("mvex") && box->data_end) {
                ChunkWalk mvex(mp4_boxes, watch, fd, box->data_offset, *box->data_end);
                while (const auto mehd = mvex.next()) {
                    if (!mehd->is("mehd")) continue;
                    std::array<uint8_t, 4 + 8> fields{};
                    if (!full_box(*mehd, std::span(fields).first(4))) return std::nullopt;
                    const bool wide = fields[0] == 1;
                    if (!full_box(*mehd, std::span(fields).first(wide ? 12 : 8)))
                        return std::nullopt;
                    duration = wide ? be64(fields.data() + 4) : be32(fields.data() + 4);
                    break;
                }
            }
        }
        if (!timescale || *timescale == 0 || !duration) return std::nullopt;
        return MovieDuration{*duration, *timescale};
    }
    return std::nullopt;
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
