#pragma once
// The tags that taggers append to an audio stream: ID3v1, a Lyrics3v2 block before an ID3v1
// tag, APEv2 (and APEv1), and ID3v2 with its footer. Each is found from the end of what comes
// before it, so a run of them is taken off the end of a file one by one.

#include <cstdint>

#include "foundation/file_watch.h"

namespace quorvik {

// Where the run of tags that ends at `end` begins: `end` when no tag ends there. The run never
// reaches before `begin`. The file is read through `watch`; a failed read ends the run.
uint64_t trailing_tags_start(const FileWatch& watch, int fd, uint64_t begin, uint64_t end);

}  // namespace quorvik
