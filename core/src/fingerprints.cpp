/*
 * Computes a file's MD5 and CRC-32 in one pass. The watch opens the file, and each chunk read into
 * a 1 MiB buffer feeds both the digest and zlib's running CRC. The results are formatted as
 * lower-case hex. An open or read failure, including a change the watch detects, ends the pass
 * with that error.
 */
#include "fingerprints.h"

#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/md5.h"

namespace quorvik {

namespace {

constexpr size_t fingerprint_buffer_bytes = 1 << 20;

}  // namespace

std::expected<FileFingerprints, DecodeError> compute_file_fingerprints(const std::string& path,
                                                                       const FileWatch& watch) {
    const auto file = watch.open(path);
    if (!file) return std::unexpected(file.error());

    auto md5 = Md5::start();
    if (!md5) return std::unexpected(DecodeError::from_errno(ENOMEM));
    // crc32 given a null buffer returns the starting value, which each chunk then extends.
    uLong crc = crc32(0L, Z_NULL, 0);

    std::vector<uint8_t> buffer(fingerprint_buffer_bytes);
    for (;;) {
        const ssize_t n = watch.read(file->get(), buffer);
        if (n < 0) return std::unexpected(DecodeError::from_errno(errno));
        // A read of 0 is the end of the file. Under a watch that is only when the watched size has
        // been reached.
        if (n == 0) break;
        md5->update(std::span(buffer).first(static_cast<size_t>(n)));
        crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
    }

    const std::array<uint8_t, 16> digest = md5->finish();

    FileFingerprints fingerprints;
    fingerprints.md5.reserve(2 * digest.size());
    // Two hex digits per byte give 32 characters for the 16-byte digest: a byte 0x0a becomes "0a".
    for (const uint8_t byte : digest) fingerprints.md5 += fmt::format("{:02x}", byte);
    // Padded to 8 digits, so a CRC of 0x1234 becomes "00001234".
    fingerprints.crc32 = fmt::format("{:08x}", static_cast<uint32_t>(crc));
    return fingerprints;
}

}  // namespace quorvik
