/*
 * Reads the stored header fields of a RIFF, RF64 or BW64 WAVE file. read_wave_file checks the
 * 12-byte preamble and, for the wide forms, takes the 64-bit counts from the ds64 chunk that must
 * sit at offset 12. read_wave_format and read_wave_stated_frames each call read_wave_file first,
 * then walk the chunk list from offset 12. They stop at the data chunk, so only chunks ahead of
 * the data count.
 */
#include "decode/wave_header.h"

#include <array>
#include <cstring>

#include "decode/byte_readers.h"
#include "decode/chunk_walk.h"

namespace quorvik {

namespace {

constexpr std::array<uint8_t, 16> pcm_subformat_guid = {
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

}  // namespace

std::optional<WaveFile> read_wave_file(int fd, const FileWatch& watch) {
    std::array<uint8_t, wave_chunks_start> riff{};
    // The "WAVE" form type at bytes 8 to 11 is checked first, so a single read rejects any other
    // RIFF form before the leading tag is looked at.
    if (!read_exact_at(watch, fd, 0, riff) || !tag_is(riff.data() + 8, "WAVE")) return std::nullopt;
    WaveFile file;
    file.wide = tag_is(riff.data(), "RF64") || tag_is(riff.data(), "BW64");
    if (!file.wide && !tag_is(riff.data(), "RIFF")) return std::nullopt;
    if (file.wide) {
        // The RIFF size, the data size and the sample count, 64 bits each.
        std::array<uint8_t, 8 + 24> ds64{};
        // The ds64 tag is at 0 and its size at 4, which must cover the 24 bytes of counts. The
        // RIFF size is at 8, the data size at 16 and the sample count at 24; the RIFF size is read
        // but not kept.
        if (!read_exact_at(watch, fd, riff.size(), ds64) || !tag_is(ds64.data(), "ds64") ||
            le32(ds64.data() + 4) < 24)
            return std::nullopt;
        file.ds64_data_size = le64(ds64.data() + 16);
        file.ds64_sample_count = le64(ds64.data() + 24);
    }
    return file;
}

std::optional<WaveFormat> read_wave_format(int fd, const FileWatch& watch) {
    if (!read_wave_file(fd, watch)) return std::nullopt;
    ChunkWalk walk(riff_chunks, watch, fd, wave_chunks_start);
    while (const auto chunk = walk.next()) {
        // A data chunk met before any fmt chunk gives none, since a fmt chunk after the data is
        // never looked for.
        if (chunk->is("data")) return std::nullopt;
        if (!chunk->is("fmt ")) continue;
        // WAVEFORMATEX, then for WAVE_FORMAT_EXTENSIBLE the valid bits, the channel mask and
        // the subformat GUID.
        std::array<uint8_t, 16 + 2 + 2 + 4 + 16> fmt{};
        const auto plain = std::span(fmt).first(16);
        // Every format needs the first 16 bytes; a fmt chunk shorter than that gives none rather
        // than being skipped.
        if (chunk->size < plain.size() || !read_exact_at(watch, fd, chunk->data_offset, plain))
            return std::nullopt;
        WaveFormat format;
        format.tag = le16(fmt.data());
        format.channels = le16(fmt.data() + 2);
        format.sample_rate = le32(fmt.data() + 4);
        format.block_align = le16(fmt.data() + 12);
        format.bits = le16(fmt.data() + 14);
        // The extension is read only when the whole 40-byte layout fits and the extension size at
        // offset 16 claims at least 22 bytes. Otherwise valid_bits stays empty and pcm_subformat
        // stays false, but the plain format is still returned.
        if (format.tag == wave_format_extensible && chunk->size >= fmt.size() &&
            read_exact_at(watch, fd, chunk->data_offset, fmt) && le16(fmt.data() + 16) >= 22) {
            format.valid_bits = le16(fmt.data() + 18);
            // The subformat GUID sits at offset 24, after 16 + 2 + 2 + 4 bytes.
            format.pcm_subformat = std::memcmp(fmt.data() + 24, pcm_subformat_guid.data(), 16) == 0;
        }
        return format;
    }
    return std::nullopt;
}

std::optional<uint64_t> read_wave_stated_frames(int fd, const FileWatch& watch) {
    const auto file = read_wave_file(fd, watch);
    if (!file) return std::nullopt;
    // A ds64 sample count of 0 falls back to the fact chunk: an RF64 file with count 0 and a fact
    // count of 1000 gives 1000.
    if (file->wide && file->ds64_sample_count != 0) return file->ds64_sample_count;
    ChunkWalk walk(riff_chunks, watch, fd, wave_chunks_start);
    while (const auto chunk = walk.next()) {
        if (chunk->is("data")) return std::nullopt;
        if (!chunk->is("fact")) continue;
        std::array<uint8_t, 4> fact{};
        if (chunk->size < fact.size() || !read_exact_at(watch, fd, chunk->data_offset, fact))
            return std::nullopt;
        return le32(fact.data());
    }
    return std::nullopt;
}

}  // namespace quorvik
