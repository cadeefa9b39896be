/*
 * Wraps a file descriptor opened through a FileWatch, so that every positioned read and every size
 * query goes through that watch. Reads that stop at the end of the file become an
 * unexpected-end-of-file error; other failures become the error of the errno left by the read.
 */
#include "dsd/dsd_file.h"

#include <cerrno>
#include <utility>

#include "decode/byte_readers.h"

namespace quorvik {

DecodeError unexpected_end_of_file() { return DecodeError::io("unexpected end of file"); }

std::expected<DsdFile, DecodeError> DsdFile::open(const std::string& path, const FileWatch& watch) {
    auto fd = watch.open(path);
    if (!fd) return std::unexpected(fd.error());
    return DsdFile(std::move(*fd), watch);
}

std::expected<void, DecodeError> DsdFile::read_exact_at(uint64_t offset,
                                                        std::span<uint8_t> buffer) const {
    const auto read = quorvik::read_exact_at(*watch_, fd_.get(), offset, buffer);
    if (read) return {};
    // errno is read immediately after the failed read, before any other call can change it.
    return std::unexpected(read.error() == ShortRead::End ? unexpected_end_of_file()
                                                          : DecodeError::from_errno(errno));
}

std::expected<uint64_t, DecodeError> DsdFile::length() const { return watch_->size_of(fd_.get()); }

}  // namespace quorvik
