#pragma once
// Whole-file fingerprints: MD5 (RFC 1321) and CRC-32 (IEEE 802.3), in one streaming pass.

#include <expected>
#include <string>

#include "foundation/decode_error.h"
#include "foundation/file_watch.h"

namespace quorvik {

struct FileFingerprints {
    std::string md5;    // 32 lower-case hex digits, first digest byte first
    std::string crc32;  // 8 lower-case hex digits, zero-padded
};

// Reads the whole file through one 1 MiB buffer, held to `watch`; the Io error of the open or
// a failed read (a file that is not the watched one, or does not end at its size, among them).
std::expected<FileFingerprints, DecodeError> compute_file_fingerprints(const std::string& path,
                                                                       const FileWatch& watch);

}  // namespace quorvik
