#pragma once
// What a container's own header says about the length of its audio, read from the open file
// beside the general decoder, where the decoder's reader drops or misstates it:
//
// - WAV and CAF with linear PCM: the data chunk's size over the block size is the exact frame
//   count, also when the file was cut short (the reader then only estimates).
// - MP3 with a Xing/Info tag and a LAME-style extension: the tag's frame count less the
//   encoder delay and padding is the gapless count that a gapless decoder delivers.
// - Ogg: a chained file (a second stream begins after the first has ended) has no single
//   declared length.
// - FLAC in Ogg or Matroska: STREAMINFO's total samples.
//
// Every reader answers none when the header is absent, short or holds a sentinel; all reads
// are positioned (pread), so the decoder's file position is left alone.

#include <cstdint>
#include <optional>
#include <span>

namespace quorvik {

// Frames of a RIFF/WAVE file's data chunk: its size over the fmt chunk's block align.
std::optional<uint64_t> wav_data_frames(int fd);

// Frames of a CAF file's data chunk for constant-size packets: whole packets times frames
// per packet from the desc chunk. None for a data chunk of unknown size.
std::optional<uint64_t> caf_data_frames(int fd);

// The gapless frame count of an MPEG audio file whose first frame (after any ID3v2 tags)
// carries a Xing or Info tag with a frame count and an encoder extension giving the delay and
// padding.
std::optional<uint64_t> mp3_gapless_frames(int fd);

// True when an Ogg file holds a beginning-of-stream page after a page of an earlier link.
bool ogg_is_chained(int fd);

// STREAMINFO's total samples from FLAC codec extra data (the bare 34-byte block, or a "fLaC"
// header followed by metadata blocks); none when absent or 0 (unknown).
std::optional<uint64_t> flac_extradata_total(std::span<const uint8_t> extradata);

}  // namespace quorvik
