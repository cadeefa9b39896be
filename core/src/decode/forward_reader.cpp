/*
 * Hands out views of one file at rising offsets from a single buffer. When a request runs past
 * what the buffer holds, the bytes still wanted move to its front and only the rest is read
 * through the watch.
 */
#include "decode/forward_reader.h"

#include <algorithm>
#include <cstring>

#include "decode/byte_readers.h"

namespace quorvik {

ForwardReader::ForwardReader(const FileWatch& watch, int fd, uint64_t size)
    : watch_(watch), fd_(fd), size_(size), buffer_(capacity) {}

std::optional<std::span<const uint8_t>> ForwardReader::bytes(uint64_t offset, size_t count) {
    // Clamps the count to the bytes left, so a call near the end returns fewer.
    count = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
    if (offset + count <= start_ + filled_)
        return std::span(buffer_).subspan(offset - start_, count);
    // Keep what the buffer holds from `offset` on, then fill the rest of it.
    const size_t kept = offset < start_ + filled_ ? start_ + filled_ - offset : 0;
    // The kept tail starts at offset - start_ in the buffer, which equals filled_ - kept.
    std::memmove(buffer_.data(), buffer_.data() + (filled_ - kept), kept);
    start_ = offset;
    filled_ = kept;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), size_ - offset));
    if (filled_ < count) {
        const auto read = std::span(buffer_).subspan(filled_, wanted - filled_);
        if (!read_exact_at(watch_, fd_, start_ + filled_, read)) return std::nullopt;
        // The buffer now holds up to a full buffer of bytes from `offset` on, often more than
        // `count`, so nearby later calls need no read.
        filled_ = wanted;
    }
    return std::span(buffer_).first(count);
}

}  // namespace quorvik
