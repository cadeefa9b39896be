#pragma once
// Readers of the stream parameters in DSF and DFF (DSDIFF) headers: what is needed to label the
// file and have it decoded elsewhere. The 1-bit audio itself is never read.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "dsd/dsd_file.h"
#include "foundation/decode_error.h"

namespace quorvik {

struct DsdHeader {
    std::optional<uint64_t> sample_count;  // samples per channel; DSF only
    std::string_view container;            // "DSF" or "DFF"
    uint64_t channels = 0;                 // 1 to 8
    uint32_t sample_rate = 0;              // DSD rate in Hz, 2,000,000 to 25,000,000
    uint32_t multiple = 1;                 // max(1, trunc(sample_rate / 44100))
    bool dst = false;                      // DST-compressed DFF stream

    bool operator==(const DsdHeader&) const = default;
};

// Bytes the DSF reader needs: the 28-byte "DSD " chunk and the 52-byte "fmt " chunk.
inline constexpr size_t dsf_header_bytes = 80;

// The DSD rate as a multiple of 44.1 kHz, truncated, at least 1.
uint32_t dsd_multiple(uint32_t sample_rate);

// Checks the first 80 bytes of a DSF file (its "DSD " ID is the caller's to test).
std::expected<DsdHeader, DecodeError> parse_dsf_header(
    std::span<const uint8_t, dsf_header_bytes> header);

// Checks that a DSF file, whose first 80 bytes `parse_dsf_header` accepted, holds what they
// declare: the "data" chunk that follows them and the file size the "DSD " chunk records both
// end within the file's `file_length` bytes ("truncated DSF data" otherwise, "DSF: missing
// data chunk" when another chunk follows). Reads the data chunk's header from offset 80.
std::expected<void, DecodeError> check_dsf_data(std::span<const uint8_t, dsf_header_bytes> header,
                                                const DsdFile& file, uint64_t file_length);

// Walks a DFF file from its form header at offset 0 to its first "SND " property chunk. Io
// errors for failed reads, Decode errors for malformed content.
std::expected<DsdHeader, DecodeError> parse_dff_header(const DsdFile& file, uint64_t file_length);

// Reads the sub-chunks of a "SND " property from `start` (just after its type) up to `limit`,
// the end of the property chunk's data.
std::expected<DsdHeader, DecodeError> parse_dff_sound_properties(const DsdFile& file,
                                                                 uint64_t start, uint64_t limit);

}  // namespace quorvik
