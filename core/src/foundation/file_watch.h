#pragma once
// The file one analysis reads, held to what it was when the analysis began. Its identity
// (device, inode, size, modification time) is taken once; every later open of the path must
// find the same file, and every read is held within the size: bytes at or past it, or the end
// before it, mean the file grew or was cut while it was read. Such a change, found on any
// thread, is kept, so that the driver ends the analysis with one error instead of a report
// about two files; and a special file whose content does not end at its size (procfs reports
// 0) is never read past it.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/decode_error.h"
#include "foundation/file_facts.h"
#include "foundation/unique_fd.h"

namespace quorvik {

// The text of the analysis's error when its file changed.
inline constexpr std::string_view file_changed_text = "file changed during analysis";

class FileWatch {
  public:
    // Holds the file to `identity`; without one, to nothing (see `unwatched`).
    explicit FileWatch(std::optional<FileIdentity> identity) : identity_(identity) {}
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // A watch that holds files to nothing and never records a change: every open and read is
    // taken as it comes. For reading a file outside an analysis (tests, benchmarks); every
    // signature that reads the file takes its watch without a default, so that the product
    // passes the analysis's own (one made without an identity behaves as this one).
    static const FileWatch& unwatched();

    // Opens the path read-only. Fails with the Io error of the open, or with `file_changed_text`
    // (recorded) when it is not the watched file. A FIFO put in the file's place fails that way
    // too, instead of waiting for a writer.
    std::expected<UniqueFd, DecodeError> open(const std::string& path) const;

    // One read at the file's offset, or at `offset`, into `buffer`, retried on EINTR and held
    // within the watched size: the bytes read, 0 at the end, or -1 with errno set. A read that
    // finds bytes at or past the size, or the end before it, is a change: recorded, and failed
    // with EIO.
    ssize_t read(int fd, std::span<uint8_t> buffer) const;
    ssize_t read_at(int fd, uint64_t offset, std::span<uint8_t> buffer) const;

    // The watched size; for the unwatched, the open file's own. The Io error of the query.
    std::expected<uint64_t, DecodeError> size_of(int fd) const;

    // Whether a change was recorded, or the path names no longer the file as it was.
    bool changed(const std::string& path) const;

  private:
    // `got`, the result of a read of `asked` bytes at `offset`, as the watch lets it stand.
    ssize_t judge(uint64_t offset, size_t asked, ssize_t got) const;
    // The most a read of `wanted` bytes at `offset` may ask for.
    size_t allowance(uint64_t offset, size_t wanted) const;

    std::optional<FileIdentity> identity_;
    // Set from any thread that reads the file; read by the driver once the reading is over.
    mutable std::atomic<bool> changed_{false};
};

}  // namespace quorvik
