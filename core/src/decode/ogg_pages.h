#pragma once
// One walk over the pages of an Ogg file, front to back: whether it is chained, whether every
// stream it holds reaches its end-of-stream page, and whether every page is intact. FFmpeg's
// reader drops a page whose checksum fails, with the packets it held, and reports nothing. The
// walk also finds the granules an Ogg FLAC stream runs between, where FFmpeg's reader counts
// from granule 0.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "foundation/file_watch.h"

namespace quorvik {

// The granule positions between which the audio of an Ogg FLAC stream lies.
struct OggFlacSpan {
    // The granule at which its first frame begins: that of the first page that ends a frame,
    // less the samples of the frames that page ends. None until a page ends a frame.
    std::optional<int64_t> first;
    // The granule of its last page that ends a packet.
    std::optional<int64_t> last;
};

struct OggPages {
    // A beginning-of-stream page follows a page of an earlier link.
    bool chained = false;
    // A stream ends without its end-of-stream page: the file ends inside a page, or after its
    // last whole page with a stream still open, or a link begins before every stream of the
    // link before it has ended.
    bool unclosed = false;
    // A page fails its checksum, or bytes that are no page lie between two pages. Bytes that
    // are no page before the first page or after the last (a tag, junk) make no such claim.
    bool damaged = false;
    // One span for each stream whose first packet is an Ogg FLAC mapping packet, in the order
    // the streams begin, as far as the walk went.
    std::vector<OggFlacSpan> flac{};
};
// The file is read through `watch`.
OggPages walk_ogg_pages(int fd, const FileWatch& watch);

// The Ogg page checksum: CRC-32 with the polynomial 0x04C11DB7, not reflected, initial value
// and final xor 0, continued from `crc` over `bytes`.
uint32_t ogg_crc(uint32_t crc, std::span<const uint8_t> bytes);

}  // namespace quorvik
