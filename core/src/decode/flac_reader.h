#pragma once
// A FLAC file read block by block through libFLAC, samples at their native width. A damaged
// frame fails the read once audio follows it; at the end it only ends the stream.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "foundation/decode_error.h"
#include "foundation/file_watch.h"

namespace quorvik {

struct FlacStreamInfo {
    uint32_t sample_rate = 0;
    uint32_t channels = 0;
    uint32_t bits_per_sample = 0;
    std::optional<uint64_t> total_samples;  // per channel; absent when the stream declares none
    std::array<uint8_t, 16> md5{};          // all zero: the encoder stored no reference
};

// One decoded block: `block_size` samples per channel, channel c at positions
// [c * block_size, (c + 1) * block_size) of `samples`, of the sample size and rate its frame
// header gives (STREAMINFO's where the header refers to it).
struct FlacBlock {
    uint32_t block_size = 0;
    uint32_t channels = 0;
    uint32_t bits_per_sample = 0;
    uint32_t sample_rate = 0;
    std::span<const int32_t> samples;
};

// The sample of `channel` at `index`; fails with "invalid FLAC channel index" or
// "incomplete FLAC block" when the block does not hold it.
inline std::expected<int32_t, DecodeError> flac_block_sample(const FlacBlock& block,
                                                             uint64_t channel, uint64_t index) {
    if (channel >= block.channels) {
        return std::unexpected(DecodeError::decode(DecodeSentence::InvalidFlacChannelIndex));
    }
    if (index >= block.block_size) {
        return std::unexpected(DecodeError::decode(DecodeSentence::IncompleteFlacBlock));
    }
    return block.samples[channel * block.block_size + index];
}

class FlacReader {
  public:
    FlacReader(FlacReader&&) noexcept;
    FlacReader& operator=(FlacReader&&) noexcept;
    ~FlacReader();

    const FlacStreamInfo& stream_info() const;

    // The next block, or no value at the end of the stream; fails with "flac decode error: {}"
    // and the decoder's text. The block's samples stay valid until the next call; their storage
    // is reused from block to block.
    std::expected<std::optional<FlacBlock>, DecodeError> next_block();

    struct State;

  private:
    friend std::expected<FlacReader, DecodeError> open_flac_reader(
        const std::filesystem::path& path, const FileWatch& watch);
    explicit FlacReader(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

// Opens the file and reads its metadata, every read held to `watch`, which must outlive the
// reader. Fails when it cannot be opened, has no valid FLAC header, or declares a rate or
// channel count of 0 or bits per sample outside 1..32.
std::expected<FlacReader, DecodeError> open_flac_reader(const std::filesystem::path& path,
                                                        const FileWatch& watch);

}  // namespace quorvik
