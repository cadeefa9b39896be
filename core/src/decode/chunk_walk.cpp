/*
 * parse_chunk decodes a chunk header according to a ChunkLayout. ChunkWalk reads each header
 * through the FileWatch and steps to the next padded chunk start. stop records every end of a walk
 * in end_, and next returns none from then on. Each offset is checked for 64-bit overflow and for
 * reach by positioned reads before the walk moves to it.
 */
#include "decode/chunk_walk.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include "decode/byte_readers.h"

namespace quorvik {

namespace {

uint64_t read_size(const ChunkLayout& layout, const uint8_t* p) {
    const bool little = layout.order == std::endian::little;
    if (layout.size_bytes == 4) return little ? le32(p) : be32(p);
    return little ? le64(p) : be64(p);
}

// Whether the system's positioned reads can reach `offset`.
bool reachable(uint64_t offset) { return offset <= uint64_t{std::numeric_limits<int64_t>::max()}; }

// None on unsigned wraparound, so a huge size gives no end rather than a small wrapped offset.
std::optional<uint64_t> add(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

}  // namespace

bool Chunk::is(const char (&tag)[5]) const { return tag_is(id.data(), tag); }

std::optional<Chunk> parse_chunk(const ChunkLayout& layout, uint64_t offset,
                                 std::span<const uint8_t> header) {
    const uint64_t header_bytes = layout.header_bytes();
    Chunk chunk;
    // MP4 boxes store the size first, then the type; the other layouts store the ID first.
    const size_t id_at = layout.size_first ? layout.size_bytes : 0;
    const size_t size_at = layout.size_first ? 0 : layout.id_bytes;
    std::memcpy(chunk.id.data(), header.data() + id_at, layout.id_bytes);
    chunk.offset = offset;
    chunk.size = read_size(layout, header.data() + size_at);
    // Rejected before the subtraction below, which would otherwise wrap.
    if (layout.size_counts_header && chunk.size < header_bytes) return std::nullopt;
    chunk.data_offset = offset + header_bytes;
    chunk.data_size = layout.size_counts_header ? chunk.size - header_bytes : chunk.size;
    chunk.data_end = add(chunk.data_offset, chunk.data_size);
    // Headers span whole multiples of the alignment: padding the data pads the chunk.
    const uint64_t pad = (layout.alignment - chunk.data_size % layout.alignment) % layout.alignment;
    // E.g. with RIFF's alignment of 2, five data bytes get one pad byte and four get none; with
    // Wave64's alignment of 8, thirteen bytes get three. An overflowing data_end leaves next empty
    // as well.
    if (chunk.data_end) chunk.next = add(*chunk.data_end, pad);
    return chunk;
}

ChunkWalk::ChunkWalk(const ChunkLayout& layout, const FileWatch& watch, int fd, uint64_t start)
    : ChunkWalk(layout, watch, fd, start, std::optional<uint64_t>()) {}

ChunkWalk::ChunkWalk(const ChunkLayout& layout, const FileWatch& watch, int fd, uint64_t start,
                     uint64_t limit)
    : ChunkWalk(layout, watch, fd, start, std::optional(limit)) {}

ChunkWalk::ChunkWalk(const ChunkLayout& layout, const FileWatch& watch, int fd, uint64_t start,
                     std::optional<uint64_t> limit)
    : layout_(layout), watch_(watch), fd_(fd), limit_(limit), offset_(start) {
    // An unreachable start ends the walk before the first call to next.
    if (!reachable(start)) end_ = WalkEnd::Unreachable;
}

std::optional<Chunk> ChunkWalk::stop(WalkEnd why) {
    end_ = why;
    return std::nullopt;
}

std::optional<Chunk> ChunkWalk::next() {
    if (end_ != WalkEnd::Walking) return std::nullopt;
    const size_t header_bytes = layout_.header_bytes();
    if (limit_) {
        if (offset_ >= *limit_) return stop(WalkEnd::Complete);
        // Fewer bytes than one header remain before the limit.
        if (*limit_ - offset_ < header_bytes) return stop(WalkEnd::PastLimit);
    } else {
        // Only unlimited walks count chunks; a limited walk is bounded by its limit.
        if (walked_ == max_chunks) return stop(WalkEnd::Bound);
        ++walked_;
    }
    // 24 bytes hold the largest header: Wave64's 16-byte GUID and 8-byte size.
    std::array<uint8_t, 24> header{};
    const auto bytes = std::span(header).first(header_bytes);
    if (const auto read = read_exact_at(watch_, fd_, offset_, bytes); !read) {
        if (read.error() == ShortRead::End) return stop(WalkEnd::FileEnd);
        // errno is taken at once, before any other call can change it.
        read_errno_ = errno;
        return stop(WalkEnd::ReadFailed);
    }
    auto chunk = parse_chunk(layout_, offset_, bytes);
    if (!chunk) return stop(WalkEnd::BadSize);
    // The pad byte of an odd-sized chunk must fit as well, even for the last chunk.
    if (limit_ && (!chunk->next || *chunk->next > *limit_)) return stop(WalkEnd::PastLimit);
    if (chunk->next && reachable(*chunk->next)) {
        offset_ = *chunk->next;
    } else {
        end_ = WalkEnd::Unreachable;  // once this chunk is handed over
    }
    return chunk;
}

}  // namespace quorvik
