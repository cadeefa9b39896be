#include "fingerprints.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvik {

namespace {

constexpr size_t fingerprint_buffer_bytes = 1 << 20;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::expected<FileFingerprints, DecodeError> compute_file_fingerprints(const std::string& path,
                                                                       const FileWatch& watch) {
    const auto file = watch.open(path);
    if (!file) return std::unexpected(file.error());

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md5(EVP_MD_CTX_new());
    if (!md5 || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1) {
        return std::unexpected(DecodeError::from_errno(ENOMEM));
    }
    uLong crc = crc32(0L, Z_NULL, 0);

    std::vector<uint8_t> buffer(fingerprint_buffer_bytes);
    for (;;) {
        const ssize_t n = watch.read(file->get(), buffer);
        if (n < 0) return std::unexpected(DecodeError::from_errno(errno));
        if (n == 0) break;
        EVP_DigestUpdate(md5.get(), buffer.data(), static_cast<size_t>(n));
        crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    EVP_DigestFinal_ex(md5.get(), digest, &digest_length);

    FileFingerprints fingerprints;
    fingerprints.md5.reserve(2 * digest_length);
    for (unsigned int i = 0; i < digest_length; ++i) {
        fingerprints.md5 += fmt::format("{:02x}", digest[i]);
    }
    fingerprints.crc32 = fmt::format("{:08x}", static_cast<uint32_t>(crc));
    return fingerprints;
}

}  // namespace quorvik
