#pragma once
// The fixed-width fields of container headers in either byte order, four-character tags, the
// size of an ID3v2 tag, and the one positioned read of the analysed file that fills its buffer
// or says why not.

#include <cstdint>
#include <cstring>
#include <expected>
#include <span>

#include "foundation/file_watch.h"

namespace quorvik {

constexpr uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
constexpr uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
constexpr uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
constexpr uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
constexpr uint64_t le64(const uint8_t* p) { return uint64_t{le32(p + 4)} << 32 | le32(p); }
constexpr uint64_t be64(const uint8_t* p) { return uint64_t{be32(p)} << 32 | be32(p + 4); }

// Whether the four bytes at `bytes` are `tag`.
inline bool tag_is(const uint8_t* bytes, const char (&tag)[5]) {
    return std::memcmp(bytes, tag, 4) == 0;
}

// Bytes of the ID3v2 tag whose header `header` begins (its 10-byte header, body and optional
// footer); 0 when `header` holds fewer than 10 bytes or no valid header.
uint64_t id3v2_size(std::span<const uint8_t> header);

// Why a positioned read fell short of its buffer: the file ended first, or a read failed
// (errno tells why).
enum class ShortRead { End, Failed };

// Fills `out` with the file's bytes from `offset`, held to `watch`, leaving the file position
// alone.
std::expected<void, ShortRead> read_exact_at(const FileWatch& watch, int fd, uint64_t offset,
                                             std::span<uint8_t> out);

// The offset after the ID3v2 tags that begin the file (0 when none), where an MPEG audio
// stream's first frame stands. At most 4096 tags are passed over.
uint64_t leading_id3v2_end(const FileWatch& watch, int fd);

}  // namespace quorvik
