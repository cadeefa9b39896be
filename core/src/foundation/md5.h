#pragma once
// Incremental MD5 (RFC 1321), the one owner of the crypto library's digest context: of the
// whole file for its fingerprint, and of the FLAC samples for their check.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

struct evp_md_ctx_st;

namespace quorvik {

class Md5 {
  public:
    // No value when the digest cannot be set up (MD5 disabled in the crypto library, or no
    // memory for its context).
    static std::optional<Md5> start();

    void update(std::span<const uint8_t> bytes);
    // The digest of every byte given; the digest is not to be updated afterwards.
    std::array<uint8_t, 16> finish();

  private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    explicit Md5(evp_md_ctx_st* context) : context_(context) {}

    std::unique_ptr<evp_md_ctx_st, Free> context_;
};

}  // namespace quorvik
