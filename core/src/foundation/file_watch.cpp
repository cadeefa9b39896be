/*
 * Holds opens and reads to the identity taken at the start. open compares the opened file's fstat
 * identity with it. Each read is trimmed by allowance to the bytes left before the watched size,
 * and judge then treats bytes past that size, or an early end, as a change. A change is stored in
 * the relaxed atomic flag for changed to report later. Without an identity, every result passes
 * through.
 */
#include "foundation/file_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quorvik {

const FileWatch& FileWatch::unwatched() {
    static const FileWatch none(std::nullopt);
    return none;
}

std::expected<UniqueFd, DecodeError> FileWatch::open(const std::string& path) const {
    if (!identity_) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return std::unexpected(DecodeError::from_errno(errno));
        return fd;
    }
    // O_NONBLOCK keeps the open from waiting for a writer when a FIFO sits at the path. Its
    // identity then differs and the open fails.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::unexpected(DecodeError::from_errno(errno));
    const auto identity = identity_of_file(fd.get());
    if (!identity) return std::unexpected(identity.error());
    if (*identity != *identity_) {
        changed_.store(true, std::memory_order_relaxed);
        return std::unexpected(DecodeError::io(std::string(file_changed_text)));
    }
    // Blocking mode is restored so that later reads wait for data as usual.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(DecodeError::from_errno(errno));
    return fd;
}

size_t FileWatch::allowance(uint64_t offset, size_t wanted) const {
    if (!identity_) return wanted;
    // Up to the size, what the file held. At or past it the read asks as much as it wanted
    // (procfs files take only reads of their own record size): any byte there is a change.
    if (offset < identity_->size)
        return static_cast<size_t>(std::min<uint64_t>(wanted, identity_->size - offset));
    return wanted;
}

ssize_t FileWatch::judge(uint64_t offset, size_t asked, ssize_t got) const {
    // A read of zero bytes shows nothing about the file, so its result stands.
    if (!identity_ || got < 0 || asked == 0) return got;
    // Before the size a read must return bytes, and at or past it only 0. On a 100-byte file, 5
    // bytes at offset 100 means it grew.
    const bool as_it_was = offset < identity_->size ? got > 0 : got == 0;
    if (as_it_was) return got;
    changed_.store(true, std::memory_order_relaxed);
    errno = EIO;
    return -1;
}

ssize_t FileWatch::read(int fd, std::span<uint8_t> buffer) const {
    uint64_t offset = 0;
    if (identity_) {
        // The current position is the offset judge measures against.
        const off_t position = ::lseek(fd, 0, SEEK_CUR);
        if (position < 0) return -1;
        offset = static_cast<uint64_t>(position);
    }
    const size_t asked = allowance(offset, buffer.size());
    ssize_t got;
    do {
        got = ::read(fd, buffer.data(), asked);
    } while (got < 0 && errno == EINTR);
    return judge(offset, asked, got);
}

ssize_t FileWatch::read_at(int fd, uint64_t offset, std::span<uint8_t> buffer) const {
    const size_t asked = allowance(offset, buffer.size());
    ssize_t got;
    do {
        got = ::pread(fd, buffer.data(), asked, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return judge(offset, asked, got);
}

std::expected<uint64_t, DecodeError> FileWatch::size_of(int fd) const {
    if (identity_) return identity_->size;
    const auto identity = identity_of_file(fd);
    if (!identity) return std::unexpected(identity.error());
    return identity->size;
}

bool FileWatch::changed(const std::string& path) const {
    if (changed_.load(std::memory_order_relaxed)) return true;
    if (!identity_) return false;
    const auto now = identity_of_path(path);
    // A failed stat, such as for a removed path, also counts as a change.
    return !now || *now != *identity_;
}

}  // namespace quorvik
