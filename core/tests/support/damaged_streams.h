#pragma once
// Containers made by ffmpeg and then edited so that their reader fails in the middle of the
// stream, for the decode routes' reader-failure paths, and FLAC streams with a damaged frame
// or a STREAMINFO that misstates the frames.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorvik::test {

// An FLV file of AAC audio whose tags are those of a 44.1 kHz stereo file followed by those of
// a 48 kHz mono one: the second AAC sequence header reaches the reader mid-stream, which then
// announces new codec parameters on the next audio packet. Throws when ffmpeg fails.
void write_flv_with_second_aac_config(const std::filesystem::path& path);

// An FLV file of 16-bit PCM whose tags are those of a 44.1 kHz stereo file followed by those of
// a 22.05 kHz mono one: the reader marks the first packet of the second part with a parameter
// change. Throws when ffmpeg fails.
void write_flv_with_rate_change(const std::filesystem::path& path);

// An ALAC CAF file whose packet table makes its last packet 128 bytes longer than what is
// left of the data chunk: the reader fails with an I/O error on that packet, after 21 whole
// packets. Throws when ffmpeg fails or the table cannot be edited.
void write_caf_with_overlong_last_packet(const std::filesystem::path& path);

// Rewrites an ALAC or FLAC CAF file made by ffmpeg, which puts its packet table after the data and
// counts every packet at its nominal frames as valid, into the layout of Apple's writers: the
// table before the data, declaring `valid_frames` and the rest of the last packet as its
// remainder. Throws when the file holds no packet table or data chunk.
void move_caf_packet_table_first(const std::filesystem::path& path, uint64_t valid_frames);

// A FLAC file made by the flac tool from `wav` whose frame in the middle of the file has 64
// bytes overwritten, so that its CRC no longer matches. Throws when the tool fails or when its
// own test (`flac -t`) still accepts the result.
void write_flac_with_damaged_frame(const std::filesystem::path& wav,
                                   const std::filesystem::path& path);

// A FLAC file made by the flac tool from `wav` (at a rate and width its frame headers code
// without extra bytes, 44.1 kHz and 16 bits say) with four bytes that are no frame between its
// first two frames. libFLAC loses sync over them; FFmpeg's decoder, which checks each frame's
// CRC, skips them as too short to be a frame. Throws when the tool fails, when the second frame
// is not found or when the tool's own test (`flac -t`) still accepts the result.
void write_flac_with_bytes_between_frames(const std::filesystem::path& wav,
                                          const std::filesystem::path& path);

// What STREAMINFO is made to declare; an absent field keeps what the tool wrote there.
struct DeclaredFlacFormat {
    std::optional<uint32_t> bits_per_sample;
    std::optional<uint32_t> sample_rate;
};

// A FLAC file made by the flac tool from `wav` whose STREAMINFO declares `declared`, while
// every frame header still gives the source's own sample size and rate (at a rate the header
// codes, 44.1 kHz say). Throws when the tool fails, when STREAMINFO is not where the tool puts
// it or when the tool's own test (`flac -t`) still accepts the result.
void write_flac_declaring(const std::filesystem::path& wav, const std::filesystem::path& path,
                          const DeclaredFlacFormat& declared);

}  // namespace quorvik::test
