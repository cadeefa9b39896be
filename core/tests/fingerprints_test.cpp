/*
 * Checks the MD5 and CRC-32 that compute_file_fingerprints gives for a file read through the
 * unwatched FileWatch. The digests are checked against fixed values for short contents, and
 * against md5sum and gzip for a file long enough to need several reads. A file that cannot be
 * opened must give an io error. The MD5 is compared as 32 lowercase hex digits and the CRC as 8.
 */
#include "fingerprints.h"

#include <gtest/gtest.h>

#include "foundation/file_watch.h"
#include "support/test_support.h"

namespace quorvik {
namespace {

// The same path is rewritten for each case, so each digest covers only that case's content. The
// empty case checks the digests of zero bytes.
TEST(Fingerprints, MatchPublishedCheckValues) {
    test::TempDir dir;
    struct Case {
        std::string content;
        const char* md5;
        const char* crc32;
    };
    const std::vector<Case> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "00000000"},
        {"123456789", "25f9e794323b453885f5181f1b624d0b", "cbf43926"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
         "414fa339"},
    };
    for (const auto& c : cases) {
        const auto path = dir.file("f");
        test::write_text(path, c.content);
        const auto prints = compute_file_fingerprints(path.string(), FileWatch::unwatched());
        ASSERT_TRUE(prints.has_value());
        EXPECT_EQ(prints->md5, c.md5);
        EXPECT_EQ(prints->crc32, c.crc32);
    }
}

// Longer than the 1 MiB read buffer, so the digests run over several reads.
TEST(Fingerprints, MultiReadDigestsAgreeWithTheTools) {
    test::TempDir dir;
    const auto path = dir.file("big");
    std::string content;
    // Each byte is bits 3 to 10 of i * 7919. The 2,500,000 bytes are more than twice 1 MiB
    // (2,097,152), so the file takes at least three reads.
    for (uint32_t i = 0; i < 2500000; ++i) content += static_cast<char>((i * 7919u) >> 3);
    test::write_text(path, content);
    const auto prints = compute_file_fingerprints(path.string(), FileWatch::unwatched());
    ASSERT_TRUE(prints.has_value());
    const auto sums = dir.file("sums");
    // A single shell command writes md5sum's line, then od's hex words for gzip's last eight bytes
    // (the CRC followed by the length), into the sums file. The command must exit with 0 before
    // any of that text is used.
    ASSERT_EQ(test::run_tool("(md5sum < " + test::shell_quote(path.string()) + "; gzip -c < " +
                             test::shell_quote(path.string()) + " | tail -c8 | od -An -tx4) > " +
                             test::shell_quote(sums.string())),
              0);
    const auto bytes = test::read_bytes(sums);
    const std::string text(bytes.begin(), bytes.end());
    // md5sum's line begins with the 32 hex digits of the digest.
    EXPECT_EQ(text.substr(0, 32), prints->md5);
    // gzip's trailer holds the CRC-32 of the input, little-endian, first.
    EXPECT_NE(text.find(prints->crc32), std::string::npos) << text;
}

TEST(Fingerprints, OpenFailureIsAnIoError) {
    const auto prints = compute_file_fingerprints("/nonexistent/file", FileWatch::unwatched());
    ASSERT_FALSE(prints.has_value());
    EXPECT_EQ(prints.error().to_string(), "io error: No such file or directory");
}

}  // namespace
}  // namespace quorvik
