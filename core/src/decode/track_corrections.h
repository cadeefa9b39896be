#pragma once
// Where FFmpeg's container readers misread what a file says of its track, the file's own
// fields hold. Each correction is made to the reader's stream as soon as it is found, before
// anything is read from it, so that the reader, the decoder and the declared length all see
// the track as the file describes it.

#include "foundation/file_watch.h"

struct AVFormatContext;
struct AVStream;

namespace quorvik {

// Corrects the codec parameters of `stream`, the track chosen from `format`, and drops the
// length the reader counted from the misread parameters. The file is read through `watch`;
// a file it cannot read is left as the reader found it.
void correct_track(const AVFormatContext& format, AVStream& stream, int fd, const FileWatch& watch);

}  // namespace quorvik
