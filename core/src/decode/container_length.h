#pragma once
// The audio length a container's own header declares, where the general decoder's reader only
// estimates it (a cut WAV, say). None when the header is absent, short or holds a sentinel. The
// readers read the file through `watch`.

#include <cstdint>
#include <optional>
#include <span>

#include "foundation/file_watch.h"

namespace quorvik {

// Frames of a RIFF/WAVE file's data chunk: its size over the fmt chunk's block align. RF64
// and BW64 files take the data size from their ds64 chunk.
std::optional<uint64_t> wav_data_frames(int fd, const FileWatch& watch);

// Frames of a Sony Wave64 file's data chunk: its size over the fmt chunk's block align.
std::optional<uint64_t> w64_data_frames(int fd, const FileWatch& watch);

// Frames of a CAF file's data chunk for constant-size packets: whole packets times frames
// per packet from the desc chunk. None for a data chunk of unknown size.
std::optional<uint64_t> caf_data_frames(int fd, const FileWatch& watch);

// The valid frames a CAF file's packet table declares, when the table comes before the data
// chunk. None when it follows the data or is absent.
std::optional<uint64_t> caf_packet_table_frames(int fd, const FileWatch& watch);

// The gapless frame count of an MPEG audio file whose first frame (after any ID3v2 tags)
// carries a Xing or Info tag with a frame count and an encoder extension giving the delay and
// padding.
std::optional<uint64_t> mp3_gapless_frames(int fd, const FileWatch& watch);

// The duration a fragmented MP4 or QuickTime file declares for its movie, fragments and all
// (moov/mvex/mehd), in the units of the movie's timescale (moov/mvhd).
struct MovieDuration {
    uint64_t duration = 0;
    uint32_t timescale = 0;
};
// None when the file has no such box before the first box the walk cannot pass, or the
// timescale is 0.
std::optional<MovieDuration> mp4_fragmented_duration(int fd, const FileWatch& watch);

// STREAMINFO's total samples from FLAC codec extra data (the bare 34-byte block, or a "fLaC"
// header followed by metadata blocks); none when absent or 0 (unknown).
std::optional<uint64_t> flac_extradata_total(std::span<const uint8_t> extradata);

}  // namespace quorvik
