#pragma once
// How the declared length and the end of the default track are decided: the library's reader
// states a count, or none, and the container's own records (read by the length readers of
// container_length.h, the Ogg page walk, the MP3 frame walk) fill it in, replace it, confirm it
// or withdraw it, as one table of sources says for each reader and codec. Not a public header:
// it takes the library's reader and stream.

#include <cstdint>
#include <optional>

#include "decode/mp3_frames.h"
#include "decode/ogg_pages.h"
#include "decode/stream_check.h"
#include "foundation/file_watch.h"

struct AVFormatContext;
struct AVStream;

namespace quorvik {

// What the declared length and the stream's end are read from: the library's reader and the
// stream it found, the open file, and the walks over an Ogg file's pages and an MP3 file's
// frames.
struct ContainerFacts {
    const AVFormatContext& format;
    const AVStream& stream;
    int fd;
    const FileWatch& watch;
    const std::optional<OggPages>& ogg;
    const std::optional<Mp3Frames>& mp3;
};

// The frame count the container declares for the stream (not an estimate from the bit rate or
// the data's size); none for the links of a chained Ogg file, which each count their own.
std::optional<uint64_t> declared_frames(const ContainerFacts& c);

// What the container tells of where the stream ends, beside the frame count.
StreamEnd declared_end(const ContainerFacts& c);

}  // namespace quorvik
