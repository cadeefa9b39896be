#pragma once
// The chunk lists of RIFF/RF64, Wave64, CAF, DFF and MP4: each chunk a header (an ID and a size in
// a fixed width and byte order) and its data, the next chunk after the data padded to the
// layout's alignment. One walk over a list, described by its layout, under one rule: the walk
// ends at a header it cannot read whole, a size smaller than the header it counts, or a next
// chunk that no file offset can reach, and says which. A list that lies inside an enclosing
// chunk also ends at that chunk's end, which no chunk of it may pass. What a chunk of a size
// past the file means is the reader's to say: a cut file's data chunk still tells its declared
// length.

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>

#include "foundation/file_watch.h"

namespace quorvik {

struct ChunkLayout {
    size_t id_bytes = 4;    // 16 for Wave64's GUIDs
    size_t size_bytes = 4;  // 4 or 8
    std::endian order = std::endian::little;
    bool size_counts_header = false;
    // The next chunk starts on a multiple of this past the chunk's start.
    uint64_t alignment = 1;
    bool size_first = false;  // the size comes before the ID

    constexpr size_t header_bytes() const { return id_bytes + size_bytes; }
};

// RIFF and RF64/BW64 WAVE: a pad byte after odd-sized data.
inline constexpr ChunkLayout riff_chunks{4, 4, std::endian::little, false, 2};
// Sony Wave64: 16-byte GUIDs, 64-bit sizes that count the 24-byte header, 8-byte alignment.
inline constexpr ChunkLayout w64_chunks{16, 8, std::endian::little, true, 8};
// CAF: 64-bit sizes, no padding.
inline constexpr ChunkLayout caf_chunks{4, 8, std::endian::big, false, 1};
// DFF (DSDIFF): 64-bit sizes, a pad byte after odd-sized data.
inline constexpr ChunkLayout dff_chunks{4, 8, std::endian::big, false, 2};
// MP4 and QuickTime boxes: a 32-bit size that counts the 8-byte header, then the type; no
// padding. The sizes 1 (a 64-bit size follows) and 0 (the box runs to the end of the file)
// are smaller than the header: the walk ends at them.
inline constexpr ChunkLayout mp4_boxes{4, 4, std::endian::big, true, 1, true};

struct Chunk {
    std::array<uint8_t, 16> id{};  // the first `id_bytes` hold the ID
    uint64_t offset = 0;           // of the header
    uint64_t size = 0;             // the size field as stored
    uint64_t data_offset = 0;      // the first byte after the header
    uint64_t data_size = 0;        // bytes of data, the header not counted
    // The end of the data, and where the next chunk starts (the end padded); none beyond 64
    // bits.
    std::optional<uint64_t> data_end;
    std::optional<uint64_t> next;

    // Whether the ID begins with `tag`.
    bool is(const char (&tag)[5]) const;
};

// The chunk whose header, at `offset`, is `header` (`layout.header_bytes()` of it); none when
// its size is smaller than the header it counts.
std::optional<Chunk> parse_chunk(const ChunkLayout& layout, uint64_t offset,
                                 std::span<const uint8_t> header);

// Chunks walked before a reader gives up on a list that runs to the end of the file.
inline constexpr int max_chunks = 4096;

// Why a walk ended.
enum class WalkEnd {
    Walking,      // it has not
    Complete,     // it reached the end of its enclosing chunk
    FileEnd,      // the file ended before a whole header: the end of a list that has no limit
    ReadFailed,   // a read failed; `read_errno` tells why
    PastLimit,    // a chunk, its header or its padded data, runs past the enclosing chunk
    BadSize,      // a size smaller than the header it counts
    Unreachable,  // the next chunk lies past any file offset
    Bound,        // `max_chunks` were walked
};

// The chunks of a file from `start` on, read through `watch`.
class ChunkWalk {
  public:
    // A list that runs to the end of the file, given up after `max_chunks`.
    ChunkWalk(const ChunkLayout& layout, const FileWatch& watch, int fd, uint64_t start);
    // A list inside a chunk whose data ends at `limit`; the walk ends there, or at the first
    // chunk that runs past it. Such a list is as long as its enclosing chunk allows: no bound.
    ChunkWalk(const ChunkLayout& layout, const FileWatch& watch, int fd, uint64_t start,
              uint64_t limit);

    // The next chunk, or none once the walk has ended.
    std::optional<Chunk> next();

    WalkEnd end() const { return end_; }
    // The errno of a failed read, 0 for any other end.
    int read_errno() const { return read_errno_; }

  private:
    ChunkWalk(const ChunkLayout& layout, const FileWatch& watch, int fd, uint64_t start,
              std::optional<uint64_t> limit);
    std::optional<Chunk> stop(WalkEnd why);

    const ChunkLayout layout_;
    const FileWatch& watch_;
    const int fd_;
    const std::optional<uint64_t> limit_;
    uint64_t offset_;
    int walked_ = 0;
    WalkEnd end_ = WalkEnd::Walking;
    int read_errno_ = 0;
};

}  // namespace quorvik
