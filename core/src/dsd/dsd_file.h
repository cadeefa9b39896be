#pragma once
// A read-only file with the exact positioned reads the DSD header readers need. Every failure,
// a short read included, is an Io `DecodeError` with the system's text.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>

#include "decode/chunk_walk.h"
#include "foundation/decode_error.h"
#include "foundation/file_watch.h"
#include "foundation/unique_fd.h"

namespace quorvik {

class DsdFile {
  public:
    // Opens the file, every read held to `watch`, which must outlive the file.
    static std::expected<DsdFile, DecodeError> open(const std::string& path,
                                                    const FileWatch& watch);

    // Fills the whole buffer from `offset`.
    std::expected<void, DecodeError> read_exact_at(uint64_t offset,
                                                   std::span<uint8_t> buffer) const;
    // The chunks of a list from `start` to `limit`, the end of the chunk that holds them.
    ChunkWalk chunks(const ChunkLayout& layout, uint64_t start, uint64_t limit) const {
        return ChunkWalk(layout, *watch_, fd_.get(), start, limit);
    }
    std::expected<uint64_t, DecodeError> length() const;

  private:
    DsdFile(UniqueFd fd, const FileWatch& watch) : fd_(std::move(fd)), watch_(&watch) {}

    UniqueFd fd_;
    const FileWatch* watch_;
};

// The Io error of a read that reached the end of the file before its buffer was full.
DecodeError unexpected_end_of_file();

}  // namespace quorvik
