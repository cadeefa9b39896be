#include "dsd/dsd_header.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "decode/byte_readers.h"
#include "decode/chunk_walk.h"

namespace quorvik {

namespace {

constexpr uint64_t dsf_dsd_chunk_size = 28;
constexpr uint64_t dsf_fmt_chunk_size = 52;
constexpr uint32_t min_dsd_rate = 2'000'000;
constexpr uint32_t max_dsd_rate = 25'000'000;
constexpr uint64_t max_dsd_channels = 8;
// A DSF data chunk header: "data" and a u64 size that counts the header.
constexpr uint64_t dsf_data_header_bytes = 12;
constexpr uint64_t dff_chunk_header_bytes = dff_chunks.header_bytes();
constexpr uint64_t dff_form_header_bytes = 16;

std::unexpected<DecodeError> fail(std::string text) {
    return std::unexpected(DecodeError::decode(std::move(text)));
}

std::unexpected<DecodeError> truncated(std::string_view subject) {
    return fail(fmt::format("truncated {} header", subject));
}

std::unexpected<DecodeError> invalid_property() {
    return fail("DFF: invalid or duplicate sound property");
}

// Shared by both containers: a DSD rate and channel count the program can stand behind.
std::expected<void, DecodeError> check_plausible(uint32_t sample_rate, uint64_t channels) {
    if (sample_rate < min_dsd_rate || sample_rate > max_dsd_rate || channels < 1 ||
        channels > max_dsd_channels) {
        return fail(fmt::format("implausible DSD parameters: {} Hz, {} ch", sample_rate, channels));
    }
    return {};
}

}  // namespace

uint32_t dsd_multiple(uint32_t sample_rate) {
    double m = static_cast<double>(sample_rate) / 44100.0;
    m = std::clamp(m, 0.0, 4294967295.0);
    const auto whole = static_cast<uint32_t>(std::trunc(m));
    return whole < 2 ? 1 : whole;
}

std::expected<DsdHeader, DecodeError> parse_dsf_header(
    std::span<const uint8_t, dsf_header_bytes> header) {
    if (!tag_is(header.data() + 28, "fmt ")) return fail("DSF: missing fmt chunk");
    if (le64(header.data() + 4) != dsf_dsd_chunk_size ||
        le64(header.data() + 32) != dsf_fmt_chunk_size) {
        return fail("DSF: invalid header chunk size");
    }
    const uint32_t channels = le32(header.data() + 52);
    const uint32_t sample_rate = le32(header.data() + 56);
    const uint32_t bits = le32(header.data() + 60);
    if (bits != 1 && bits != 8)
        return fail(fmt::format("DSF: unexpected bits per sample {}", bits));
    if (auto ok = check_plausible(sample_rate, channels); !ok) return std::unexpected(ok.error());

    DsdHeader result;
    result.sample_count = le64(header.data() + 64);
    result.container = "DSF";
    result.channels = channels;
    result.sample_rate = sample_rate;
    result.multiple = dsd_multiple(sample_rate);
    result.dst = false;
    return result;
}

std::expected<void, DecodeError> check_dsf_data(std::span<const uint8_t, dsf_header_bytes> header,
                                                DsdFile& file, uint64_t file_length) {
    const auto truncated_data = [] { return fail("truncated DSF data"); };
    if (le64(header.data() + 12) > file_length) return truncated_data();
    if (file_length < dsf_header_bytes + dsf_data_header_bytes) return truncated_data();
    if (auto ok = file.seek(dsf_header_bytes); !ok) return std::unexpected(ok.error());
    std::array<uint8_t, dsf_data_header_bytes> data{};
    if (auto ok = file.read_exact(data); !ok) return std::unexpected(ok.error());
    if (!tag_is(data.data(), "data")) return fail("DSF: missing data chunk");
    if (le64(data.data() + 4) > file_length - dsf_header_bytes) return truncated_data();
    return {};
}

std::expected<DffChunkHeader, DecodeError> read_dff_chunk_header(DsdFile& file, uint64_t offset,
                                                                 uint64_t limit) {
    uint64_t header_end = 0;
    if (__builtin_add_overflow(offset, dff_chunk_header_bytes, &header_end) || header_end > limit) {
        return truncated("DFF chunk");
    }
    if (auto ok = file.seek(offset); !ok) return std::unexpected(ok.error());
    std::array<uint8_t, dff_chunk_header_bytes> bytes{};
    if (auto ok = file.read_exact(bytes); !ok) return std::unexpected(ok.error());

    const auto parsed = parse_chunk(dff_chunks, offset, bytes);
    // The pad byte of an odd-sized chunk must fit as well, even for the last chunk.
    if (!parsed || !parsed->next || *parsed->next > limit) return truncated("DFF chunk");
    DffChunkHeader chunk;
    std::memcpy(chunk.id.data(), parsed->id.data(), chunk.id.size());
    chunk.data_size = parsed->data_size;
    chunk.data_end = *parsed->data_end;
    chunk.next_offset = *parsed->next;
    return chunk;
}

std::expected<DsdHeader, DecodeError> parse_dff_sound_properties(DsdFile& file, uint64_t limit) {
    auto start = file.position();
    if (!start) return std::unexpected(start.error());
    uint64_t pos = *start;
    if (pos >= limit) return truncated("DFF sample rate");

    std::optional<uint32_t> sample_rate;
    std::optional<uint16_t> channels;
    std::optional<bool> dst;
    while (pos < limit) {
        auto chunk = read_dff_chunk_header(file, pos, limit);
        if (!chunk) return std::unexpected(chunk.error());
        const uint64_t n = chunk->data_size;
        if (tag_is(chunk->id.data(), "FS  ")) {
            if (sample_rate || n != 4) return invalid_property();
            std::array<uint8_t, 4> b{};
            if (auto ok = file.read_exact(b); !ok) return std::unexpected(ok.error());
            sample_rate = be32(b.data());
        } else if (tag_is(chunk->id.data(), "CHNL")) {
            if (channels || n < 2) return invalid_property();
            std::array<uint8_t, 2> b{};
            if (auto ok = file.read_exact(b); !ok) return std::unexpected(ok.error());
            const uint16_t count = be16(b.data());
            channels = count;
            if (n != 2 + 4 * static_cast<uint64_t>(count)) return truncated("DFF channel IDs");
        } else if (tag_is(chunk->id.data(), "CMPR")) {
            if (dst || n < 5) return invalid_property();
            std::array<uint8_t, 5> b{};
            if (auto ok = file.read_exact(b); !ok) return std::unexpected(ok.error());
            const uint64_t name_length = b[4];
            // DSDIFF pads the length-prefixed name to an even size, so an even-length name
            // may also come with one pad byte.
            const bool unpadded = n == 5 + name_length;
            const bool padded = name_length % 2 == 0 && n == 6 + name_length;
            if (!unpadded && !padded) return truncated("DFF compression name");
            if (tag_is(b.data(), "DSD ")) {
                dst = false;
            } else if (tag_is(b.data(), "DST ")) {
                dst = true;
            } else {
                return fail("DFF: unsupported compression");
            }
        }
        pos = chunk->next_offset;
    }

    if (!sample_rate) return truncated("DFF sample rate");
    if (!channels) return truncated("DFF channels");
    if (!dst) return truncated("DFF compression");
    if (auto ok = check_plausible(*sample_rate, *channels); !ok) return std::unexpected(ok.error());

    DsdHeader result;
    result.container = "DFF";
    result.channels = *channels;
    result.sample_rate = *sample_rate;
    result.multiple = dsd_multiple(*sample_rate);
    result.dst = *dst;
    return result;
}

std::expected<DsdHeader, DecodeError> parse_dff_header(DsdFile& file, uint64_t file_length) {
    std::array<uint8_t, dff_form_header_bytes> form{};
    if (auto ok = file.read_exact(form); !ok) return std::unexpected(ok.error());
    if (!tag_is(form.data(), "FRM8") || !tag_is(form.data() + 12, "DSD ")) {
        return fail("not a DFF file");
    }
    const uint64_t size = be64(form.data() + 4);
    uint64_t form_end = 0;
    if (size < 4 || __builtin_add_overflow(dff_chunk_header_bytes, size, &form_end) ||
        form_end > file_length) {
        return truncated("DFF");
    }
    if (form_end <= dff_form_header_bytes) return fail("DFF: missing sound properties");

    uint64_t offset = dff_form_header_bytes;
    while (offset < form_end) {
        auto chunk = read_dff_chunk_header(file, offset, form_end);
        if (!chunk) return std::unexpected(chunk.error());
        if (tag_is(chunk->id.data(), "PROP") && chunk->data_size >= 4) {
            std::array<uint8_t, 4> type{};
            if (auto ok = file.read_exact(type); !ok) return std::unexpected(ok.error());
            if (tag_is(type.data(), "SND "))
                return parse_dff_sound_properties(file, chunk->data_end);
        }
        offset = chunk->next_offset;
    }
    return fail("DFF: missing sound properties");
}

}  // namespace quorvik
