#pragma once
// The frames of an MP3 file walked front to back by their headers alone, from the first frame
// after its ID3v2 tags: where its audio ends and what follows. FFmpeg's reader hands whatever
// follows the last frame to the decoder as audio, and its parser passes off a last frame that
// the file cut short as a whole one.

#include <cstdint>
#include <optional>

#include "foundation/file_watch.h"

namespace quorvik {

struct Mp3Frames {
    // The end of the last whole frame.
    uint64_t audio_end = 0;
    // The frame that begins at `audio_end` runs past the end of the file.
    bool cut = false;
};

// The frames of a file that begins, after any ID3v2 tags, with an MPEG audio layer III frame
// and whose every later byte belongs to a frame of the same stream (version, layer and sample
// rate), to zero padding after the last frame, to the tags that end the file (ID3v1, Lyrics3v2,
// APE, ID3v2 with its footer), or to a last frame cut short after at least one whole frame: one
// that promises more bytes than the file holds before its end or its tags. None for any other
// file (free-format frames, bytes that are no frame, a failed read): it makes no claim. The
// file is read through `watch`.
std::optional<Mp3Frames> walk_mp3_frames(int fd, const FileWatch& watch);

}  // namespace quorvik
