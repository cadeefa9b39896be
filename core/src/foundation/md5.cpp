/*
 * Wraps a crypto-library digest context set to MD5. start allocates and initialises it, update
 * feeds bytes, and finish writes the 16-byte digest.
 */
#include "foundation/md5.h"

#include <openssl/evp.h>

namespace quorvik {

void Md5::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

std::optional<Md5> Md5::start() {
    Md5 md5(EVP_MD_CTX_new());
    // A null context or failed init yields no value, so every returned Md5 holds a ready context.
    if (!md5.context_ || EVP_DigestInit_ex(md5.context_.get(), EVP_md5(), nullptr) != 1) {
        return std::nullopt;
    }
    return md5;
}

void Md5::update(std::span<const uint8_t> bytes) {
    EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

std::array<uint8_t, 16> Md5::finish() {
    std::array<uint8_t, 16> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
    return digest;
}

}  // namespace quorvik
