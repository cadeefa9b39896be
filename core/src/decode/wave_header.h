#pragma once
// The header of a RIFF or RF64/BW64 WAVE file as stored: the 64-bit sizes RF64 keeps in its
// ds64 chunk, the format of its fmt chunk and the count of its fact chunk. The readers read the
// file through `watch`; none when it is no such file, or the part asked for is absent or short.

#include <cstdint>
#include <optional>

#include "foundation/file_watch.h"

namespace quorvik {

// The file's chunk list begins after "RIFF" (or "RF64", "BW64"), its size and "WAVE".
inline constexpr uint64_t wave_chunks_start = 12;

struct WaveFile {
    // RF64 or BW64: the data size and the sample count are those of the ds64 chunk, which
    // comes first; the 32-bit fields they replace are placeholders.
    bool wide = false;
    uint64_t ds64_data_size = 0;
    uint64_t ds64_sample_count = 0;
};
// None for a file that is no WAVE file, or an RF64 or BW64 file without a whole ds64 chunk.
std::optional<WaveFile> read_wave_file(int fd, const FileWatch& watch);

// WAVE_FORMAT_EXTENSIBLE and its subformat GUID for integer PCM (Microsoft's mmreg.h and
// ksmedia.h).
inline constexpr uint16_t wave_format_extensible = 0xFFFE;

struct WaveFormat {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint16_t block_align = 0;
    // The container's bits per sample.
    uint16_t bits = 0;
    // WAVE_FORMAT_EXTENSIBLE: the bits of each sample that hold it, and whether the subformat
    // is integer PCM.
    std::optional<uint16_t> valid_bits;
    bool pcm_subformat = false;
};
// The first fmt chunk ahead of the data chunk.
std::optional<WaveFormat> read_wave_format(int fd, const FileWatch& watch);

// The frames the header states beside the data's size: the ds64 chunk's sample count of an
// RF64 or BW64 file, when it is not 0, else the fact chunk's count ahead of the data.
std::optional<uint64_t> read_wave_stated_frames(int fd, const FileWatch& watch);

}  // namespace quorvik
