#include "decode/chunk_walk.h"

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
    std::memcpy(chunk.id.data(), header.data(), layout.id_bytes);
    chunk.offset = offset;
    chunk.size = read_size(layout, header.data() + layout.id_bytes);
    if (layout.size_counts_header && chunk.size < header_bytes) return std::nullopt;
    chunk.data_offset = offset + header_bytes;
    chunk.data_size = layout.size_counts_header ? chunk.size - header_bytes : chunk.size;
    chunk.data_end = add(chunk.data_offset, chunk.data_size);
    // Headers span whole multiples of the alignment: padding the data pads the chunk.
    const uint64_t pad = (layout.alignment - chunk.data_size % layout.alignment) % layout.alignment;
    if (chunk.data_end) chunk.next = add(*chunk.data_end, pad);
    return chunk;
}

std::optional<Chunk> ChunkWalk::next() {
    if (!offset_ || walked_ == max_chunks) return std::nullopt;
    ++walked_;
    std::array<uint8_t, 24> header{};
    const auto bytes = std::span(header).first(layout_.header_bytes());
    if (!read_exact_at(watch_, fd_, *offset_, bytes)) return std::nullopt;
    auto chunk = parse_chunk(layout_, *offset_, bytes);
    if (!chunk) return std::nullopt;
    offset_ = chunk->next;
    if (offset_ > uint64_t{std::numeric_limits<int64_t>::max()}) offset_.reset();
    return chunk;
}

}  // namespace quorvik
