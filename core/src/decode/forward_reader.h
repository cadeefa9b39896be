#pragma once
// A file read front to back through one buffer, for the walks over a container's pages or
// frames: it hands out views of the bytes at rising offsets and reads only what it does not
// hold yet, through the watch.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "foundation/file_watch.h"

namespace quorvik {

class ForwardReader {
  public:
    // The most bytes one call hands out.
    static constexpr size_t capacity = size_t{1} << 20;

    // Reads the file `fd` of `size` bytes through `watch`, which must outlive the reader.
    ForwardReader(const FileWatch& watch, int fd, uint64_t size);

    // The file's bytes from `offset` (at most the size, never before the offset of an earlier
    // call) on: `count` of them (at most `capacity`), or fewer where the file ends first. None
    // when a read fails. Valid until the next call.
    std::optional<std::span<const uint8_t>> bytes(uint64_t offset, size_t count);

  private:
    const FileWatch& watch_;
    const int fd_;
    const uint64_t size_;
    std::vector<uint8_t> buffer_;
    uint64_t start_ = 0;  // the file offset of the buffer's first byte
    size_t filled_ = 0;
};

}  // namespace quorvik
