/*
 * Validates DSF and DFF headers into a DsdHeader. For DSF, parse_dsf_header checks a fixed header
 * the caller has already read, and check_dsf_data then reads the data chunk header after it and
 * checks both stated sizes against the file length. For DFF, parse_dff_header reads the FRM8 form
 * header and walks its chunks to the first PROP chunk of type "SND ". parse_dff_sound_properties
 * then walks that chunk for FS, CHNL and CMPR. Both containers end in check_plausible and
 * dsd_multiple.
 */
#include "dsd/dsd_header.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "decode/byte_readers.h"
#include "decode/chunk_walk.h"

namespace quorvik {

namespace {

// The DSF chunk sizes are compared exactly, not as minimums.
constexpr uint64_t dsf_dsd_chunk_size = 28;
constexpr uint64_t dsf_fmt_chunk_size = 52;
constexpr uint32_t min_dsd_rate = 2'000'000;
constexpr uint32_t max_dsd_rate = 25'000'000;
constexpr uint64_t max_dsd_channels = 8;
// A DSF data chunk header: "data" and a u64 size that counts the header.
constexpr uint64_t dsf_data_header_bytes = 12;
// The form's chunk header plus its 4-byte form type, which is read at offset 12.
constexpr uint64_t dff_form_header_bytes = 16;

std::unexpected<DecodeError> truncated(std::string_view subject) {
    return decode_failure(fmt::format("truncated {} header", subject));
}

std::unexpected<DecodeError> invalid_property() {
    return decode_failure(DecodeSentence::DffInvalidProperty);
}

// Whether a walk over a DFF chunk list reached the end of the chunk that holds it.
std::expected<void, DecodeError> walk_through(const ChunkWalk& walk) {
    // Only a walk that reaches its limit passes. A file end and a failed read get their own
    // errors; every other way the walk ends is reported as a truncated chunk header.
    switch (walk.end()) {
        case WalkEnd::Complete:
            return {};
        case WalkEnd::FileEnd:
            return std::unexpected(unexpected_end_of_file());
        case WalkEnd::ReadFailed:
            return std::unexpected(DecodeError::from_errno(walk.read_errno()));
        case WalkEnd::Walking:
        case WalkEnd::PastLimit:
        case WalkEnd::BadSize:
        case WalkEnd::Unreachable:
        case WalkEnd::Bound:
            break;
    }
    return truncated("DFF chunk");
}

// Shared by both containers: a DSD rate and channel count the program can stand behind.
std::expected<void, DecodeError> check_plausible(uint32_t sample_rate, uint64_t channels) {
    // Accepts 2,000,000 to 25,000,000 Hz and 1 to 8 channels, both bounds included.
    if (sample_rate < min_dsd_rate || sample_rate > max_dsd_rate || channels < 1 ||
        channels > max_dsd_channels) {
        return decode_failure(
            fmt::format("implausible DSD parameters: {} Hz, {} ch", sample_rate, channels));
    }
    return {};
}

}  // namespace

uint32_t dsd_multiple(uint32_t sample_rate) {
    // For example, 2,822,400 Hz gives 64 and 5,644,800 Hz gives 128. Any rate below 88,200 Hz
    // gives 1. The clamp keeps the value within uint32 before the cast.
    double m = static_cast<double>(sample_rate) / 44100.0;
    m = std::clamp(m, 0.0, 4294967295.0);
    const auto whole = static_cast<uint32_t>(std::trunc(m));
    return whole < 2 ? 1 : whole;
}

std::expected<DsdHeader, DecodeError> parse_dsf_header(
    std::span<const uint8_t, dsf_header_bytes> header) {
    // Offsets used: the first chunk size at 4, the stated file size at 12, the fmt tag at 28 and
    // fmt size at 32. Then the channel count at 52, rate at 56, bits per sample at 60 and sample
    // count at 64.
    if (!tag_is(header.data() + 28, "fmt "))
        return decode_failure(DecodeSentence::DsfMissingFmtChunk);
    if (le64(header.data() + 4) != dsf_dsd_chunk_size ||
        le64(header.data() + 32) != dsf_fmt_chunk_size) {
        return decode_failure(DecodeSentence::DsfInvalidHeaderChunkSize);
    }
    const uint32_t channels = le32(header.data() + 52);
    const uint32_t sample_rate = le32(header.data() + 56);
    const uint32_t bits = le32(header.data() + 60);
    if (bits != 1 && bits != 8)
        return decode_failure(fmt::format("DSF: unexpected bits per sample {}", bits));
    if (auto ok = check_plausible(sample_rate, channels); !ok) return std::unexpected(ok.error());

    DsdHeader result;
    // The sample count is taken as stored and is not checked against the data size.
    result.sample_count = le64(header.data() + 64);
    result.container = "DSF";
    result.channels = channels;
    result.sample_rate = sample_rate;
    result.multiple = dsd_multiple(sample_rate);
    result.dst = false;
    return result;
}

std::expected<void, DecodeError> check_dsf_data(std::span<const uint8_t, dsf_header_bytes> header,
                                                const DsdFile& file, uint64_t file_length) {
    const auto truncated_data = [] { return decode_failure(DecodeSentence::DsfTruncatedData); };
    // The header's stated file size must not exceed the real length; a file longer than stated
    // still passes.
    if (le64(header.data() + 12) > file_length) return truncated_data();
    // This makes sure the data chunk header lies within the file, and keeps the subtraction below
    // from wrapping.
    if (file_length < dsf_header_bytes + dsf_data_header_bytes) return truncated_data();
    std::array<uint8_t, dsf_data_header_bytes> data{};
    if (auto ok = file.read_exact_at(dsf_header_bytes, data); !ok)
        return std::unexpected(ok.error());
    if (!tag_is(data.data(), "data")) return decode_failure(DecodeSentence::DsfMissingDataChunk);
    // The data chunk's size counts its own 12-byte header, so it is compared with all the bytes
    // after the DSF header.
    if (le64(data.data() + 4) > file_length - dsf_header_bytes) return truncated_data();
    return {};
}

std::expected<DsdHeader, DecodeError> parse_dff_sound_properties(const DsdFile& file,
                                                                 uint64_t start, uint64_t limit) {
    std::optional<uint32_t> sample_rate;
    std::optional<uint16_t> channels;
    std::optional<bool> dst;
    auto walk = file.chunks(dff_chunks, start, limit);
    while (const auto chunk = walk.next()) {
        const uint64_t n = chunk->data_size;
        if (chunk->is("FS  ")) {
            // A repeated property chunk, or an FS chunk whose size is not exactly 4, is invalid.
            // The rate is big-endian.
            if (sample_rate || n != 4) return invalid_property();
            std::array<uint8_t, 4> b{};
            if (auto ok = file.read_exact_at(chunk->data_offset, b); !ok)
                return std::unexpected(ok.error());
            sample_rate = be32(b.data());
        } else if (chunk->is("CHNL")) {
            if (channels || n < 2) return invalid_property();
            std::array<uint8_t, 2> b{};
            if (auto ok = file.read_exact_at(chunk->data_offset, b); !ok)
                return std::unexpected(ok.error());
            const uint16_t count = be16(b.data());
            channels = count;
            // CHNL holds the count and then a 4-byte ID per channel, so 2 channels need exactly 10
            // bytes.
            if (n != 2 + 4 * static_cast<uint64_t>(count)) return truncated("DFF channel IDs");
        } else if (chunk->is("CMPR")) {
            if (dst || n < 5) return invalid_property();
            std::array<uint8_t, 5> b{};
            if (auto ok = file.read_exact_at(chunk->data_offset, b); !ok)
                return std::unexpected(ok.error());
            // The byte after the 4-byte compression ID gives the length of the name that follows.
            const uint64_t name_length = b[4];
            // DSDIFF pads the length-prefixed name to an even size, so an even-length name
            // may also come with one pad byte.
            const bool unpadded = n == 5 + name_length;
            // For example, a name length of 14 accepts a chunk of 19 or 20 bytes, while a length
            // of 15 accepts only 20.
            const bool padded = name_length % 2 == 0 && n == 6 + name_length;
            if (!unpadded && !padded) return truncated("DFF compression name");
            if (tag_is(b.data(), "DSD ")) {
                dst = false;
            } else if (tag_is(b.data(), "DST ")) {
                dst = true;
            } else {
                // Only the "DSD " and "DST " IDs pass, whatever the name's length.
                return decode_failure(DecodeSentence::DffUnsupportedCompression);
            }
        }
    }
    // Even with all three properties found, a walk that stops short of the limit fails.
    if (auto ok = walk_through(walk); !ok) return std::unexpected(ok.error());

    // The order of these checks decides which missing property the error names.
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

std::expected<DsdHeader, DecodeError> parse_dff_header(const DsdFile& file, uint64_t file_length) {
    // The form is a chunk whose data begins with its type.
    std::array<uint8_t, dff_form_header_bytes> header{};
    if (auto ok = file.read_exact_at(0, header); !ok) return std::unexpected(ok.error());
    const auto form =
        parse_chunk(dff_chunks, 0, std::span(header).first(dff_chunks.header_bytes()));
    if (!form || !form->is("FRM8") || !tag_is(header.data() + 12, "DSD ")) {
        return decode_failure(DecodeSentence::NotDff);
    }
    // The form's data must hold at least its 4-byte type and end within the file; a form with no
    // end is treated as truncated.
    if (form->data_size < 4 || !form->data_end || *form->data_end > file_length) {
        return truncated("DFF");
    }
    const uint64_t form_end = *form->data_end;

    auto walk = file.chunks(dff_chunks, dff_form_header_bytes, form_end);
    while (const auto chunk = walk.next()) {
        // PROP chunks shorter than 4 bytes, or of another type, are skipped. The first "SND " PROP
        // decides the result, even when it fails, and no later one is tried.
        if (chunk->is("PROP") && chunk->data_size >= 4) {
            std::array<uint8_t, 4> type{};
            if (auto ok = file.read_exact_at(chunk->data_offset, type); !ok)
                return std::unexpected(ok.error());
            if (tag_is(type.data(), "SND "))
                return parse_dff_sound_properties(file, chunk->data_offset + type.size(),
                                                  *chunk->data_end);
        }
    }
    // Reached only when no "SND " PROP was found; a failed walk is reported ahead of the missing
    // properties.
    if (auto ok = walk_through(walk); !ok) return std::unexpected(ok.error());
    return decode_failure(DecodeSentence::DffMissingSoundProperties);
}

}  // namespace quorvik
