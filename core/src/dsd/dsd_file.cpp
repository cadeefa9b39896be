#include "dsd/dsd_file.h"

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "decode/byte_readers.h"

namespace quorvik {

DecodeError unexpected_end_of_file() { return DecodeError::io("unexpected end of file"); }

std::expected<DsdFile, DecodeError> DsdFile::open(const std::string& path, const FileWatch& watch) {
    auto fd = watch.open(path);
    if (!fd) return std::unexpected(fd.error());
    return DsdFile(std::move(*fd), watch);
}

std::expected<void, DecodeError> DsdFile::read_exact(std::span<uint8_t> buffer) {
    size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = watch_->read(fd_.get(), buffer.subspan(done));
        if (n < 0) return std::unexpected(DecodeError::from_errno(errno));
        if (n == 0) return std::unexpected(unexpected_end_of_file());
        done += static_cast<size_t>(n);
    }
    return {};
}

std::expected<void, DecodeError> DsdFile::read_exact_at(uint64_t offset,
                                                        std::span<uint8_t> buffer) const {
    const auto read = quorvik::read_exact_at(*watch_, fd_.get(), offset, buffer);
    if (read) return {};
    return std::unexpected(read.error() == ShortRead::End ? unexpected_end_of_file()
                                                          : DecodeError::from_errno(errno));
}

std::expected<void, DecodeError> DsdFile::seek(uint64_t offset) {
    // Offsets beyond the signed range cannot be represented by the system's seek.
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
        return std::unexpected(DecodeError::from_errno(EINVAL));
    }
    if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return std::unexpected(DecodeError::from_errno(errno));
    }
    return {};
}

std::expected<uint64_t, DecodeError> DsdFile::length() const { return watch_->size_of(fd_.get()); }

}  // namespace quorvik
