// The walk over an Ogg file's pages, on pages built here with their checksums.

#include "decode/ogg_pages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "foundation/file_facts.h"
#include "foundation/file_watch.h"
#include "foundation/unique_fd.h"
#include "support/test_support.h"

namespace quorvik {
namespace {

constexpr uint8_t bos = 0x02;
constexpr uint8_t eos = 0x04;

// One page of `serial` whose body is `body_bytes` bytes, with its checksum.
std::vector<uint8_t> page(uint8_t flags, uint32_t serial, size_t body_bytes = 600) {
    // Capture pattern, version, flags, granule position, serial, sequence number, checksum,
    // then the lacing values and the body.
    const size_t segments = body_bytes / 255 + 1;
    std::vector<uint8_t> out(27 + segments + body_bytes, 0);
    std::copy_n("OggS", 4, out.begin());
    out[5] = flags;
    for (int b = 0; b < 4; ++b) out[std::size_t(14 + b)] = static_cast<uint8_t>(serial >> (8 * b));
    out[26] = static_cast<uint8_t>(segments);
    std::fill_n(out.begin() + 27, segments - 1, 255);
    out[27 + segments - 1] = static_cast<uint8_t>(body_bytes % 255);
    for (size_t i = 0; i < body_bytes; ++i)
        out[27 + segments + i] = static_cast<uint8_t>(i * 31 + serial);
    const uint32_t crc = ogg_crc(0, out);
    for (int b = 0; b < 4; ++b) out[std::size_t(22 + b)] = static_cast<uint8_t>(crc >> (8 * b));
    return out;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One stream of `count` pages, opened and closed.
std::vector<uint8_t> stream(uint32_t serial, size_t count) {
    std::vector<uint8_t> out = page(bos, serial);
    for (size_t i = 2; i < count; ++i) {
        const auto p = page(0, serial);
        out.insert(out.end(), p.begin(), p.end());
    }
    const auto last = page(eos, serial);
    out.insert(out.end(), last.begin(), last.end());
    return out;
}

TEST(OggCrc, IsTheUnreflectedCrc32WithoutInversion) {
    constexpr std::string_view check = "123456789";
    const std::span bytes(reinterpret_cast<const uint8_t*>(check.data()), check.size());
    EXPECT_EQ(ogg_crc(0, bytes), 0x89A1897Fu);
    // Continued over any split, the eight-byte steps and the single bytes agree.
    for (size_t split = 0; split <= bytes.size(); ++split)
        EXPECT_EQ(ogg_crc(ogg_crc(0, bytes.first(split)), bytes.subspan(split)), 0x89A1897Fu);
}

TEST(OggPageWalk, FindsChainsUnclosedStreamsAndDamage) {
    const auto whole = stream(1, 3);
    const auto open = join({page(bos, 1), page(0, 1)});
    const auto last = page(eos, 1);
    auto flipped = whole;
    flipped[whole.size() / 2] ^= 0x01;
    const std::vector<uint8_t> junk(100, 'x');
    // Beyond the walk's read buffer and its search chunk.
    const auto many = stream(1, 3000);
    auto many_flipped = many;
    many_flipped[many.size() - 1000] ^= 0x01;
    const std::vector<uint8_t> long_junk(200000, 0);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        OggPages expected;
    };
    const Case cases[] = {
        {"one stream", whole, {}},
        {"no end-of-stream page", open, {.unclosed = true}},
        {"cut inside the last page",
         join({open, std::vector(last.begin(), last.end() - 5)}),
         {.unclosed = true}},
        {"cut inside a page header",
         join({open, std::vector(last.begin(), last.begin() + 10)}),
         {.unclosed = true}},
        {"two links of one serial", join({whole, whole}), {.chained = true}},
        {"two links, the first open", join({open, whole}), {.chained = true, .unclosed = true}},
        {"two links of two serials, the first open",
         join({open, stream(2, 3)}),
         {.chained = true, .unclosed = true}},
        {"two streams in one link",
         join({page(bos, 1), page(bos, 2), page(0, 1), page(0, 2), page(eos, 2), page(eos, 1)}),
         {}},
        {"a page whose checksum fails", flipped, {.damaged = true}},
        {"junk between two pages",
         join({page(bos, 1), junk, page(0, 1), page(eos, 1)}),
         {.damaged = true}},
        {"long junk between two pages", join({open, long_junk, page(eos, 1)}), {.damaged = true}},
        // The page after it begins 3 bytes before the end of the first 64 KiB searched.
        {"junk across the search's chunks",
         join({open, std::vector<uint8_t>(65535, 0), page(eos, 1)}),
         {.damaged = true}},
        {"junk before the first page", join({junk, whole}), {}},
        {"junk after the last page", join({whole, long_junk}), {}},
        {"junk after an open stream", join({open, junk}), {.unclosed = true}},
        {"3000 pages", many, {}},
        {"3000 pages, one near the end damaged", many_flipped, {.damaged = true}},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        const auto path = dir.file("case.ogg");
        test::write_bytes(path, c.bytes);
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        const OggPages pages = walk_ogg_pages(fd.get(), FileWatch::unwatched());
        EXPECT_EQ(pages.chained, c.expected.chained) << c.what;
        EXPECT_EQ(pages.unclosed, c.expected.unclosed) << c.what;
        EXPECT_EQ(pages.damaged, c.expected.damaged) << c.what;
    }
}

// A page of `serial` at `granule` whose body is `segments`, each closed by its lacing value
// unless it is a part of 255 bytes that the next page continues.
std::vector<uint8_t> page_of(uint8_t flags, uint32_t serial, int64_t granule,
                             const std::vector<std::vector<uint8_t>>& segments) {
    std::vector<uint8_t> lacing;
    std::vector<uint8_t> body;
    for (const auto& segment : segments) {
        for (size_t n = segment.size(); n >= 255; n -= 255) lacing.push_back(255);
        if (segment.size() % 255 != 0 || segment.empty())
            lacing.push_back(static_cast<uint8_t>(segment.size() % 255));
        body.insert(body.end(), segment.begin(), segment.end());
    }
    std::vector<uint8_t> out(27 + lacing.size() + body.size(), 0);
    std::copy_n("OggS", 4, out.begin());
    out[5] = flags;
    for (size_t b = 0; b < 8; ++b)
        out[6 + b] = static_cast<uint8_t>(static_cast<uint64_t>(granule) >> (8 * b));
    for (size_t b = 0; b < 4; ++b) out[14 + b] = static_cast<uint8_t>(serial >> (8 * b));
    out[26] = static_cast<uint8_t>(lacing.size());
    std::copy(lacing.begin(), lacing.end(), out.begin() + 27);
    std::copy(body.begin(), body.end(), out.begin() + 27 + static_cast<ptrdiff_t>(lacing.size()));
    const uint32_t crc = ogg_crc(0, out);
    for (size_t b = 0; b < 4; ++b) out[22 + b] = static_cast<uint8_t>(crc >> (8 * b));
    return out;
}

// A FLAC frame of `bytes` bytes whose header begins with the sync code, the block size code
// and the coded frame number `number`, then `tail` (an 8- or 16-bit block size).
std::vector<uint8_t> frame(uint8_t size_code, std::vector<uint8_t> number,
                           std::vector<uint8_t> tail = {}, size_t bytes = 100) {
    std::vector<uint8_t> out;
    out.reserve(4 + number.size() + tail.size() + bytes);
    out = {0xFF, 0xF8, static_cast<uint8_t>(size_code << 4 | 0x9), 0x18};
    out.insert(out.end(), number.begin(), number.end());
    out.insert(out.end(), tail.begin(), tail.end());
    out.resize(bytes, 0x5A);
    return out;
}

// The walk finds where each Ogg FLAC stream's audio begins, from the first page that ends a
// frame and the block sizes of the frames it ends, and the granule of its last page.
TEST(OggPageWalk, FindsTheGranulesOggFlacAudioRunsBetween) {
    // The mapping packet: its version and header count, "fLaC" and STREAMINFO's header and body.
    constexpr uint8_t mapping_start[] = {0x7F, 'F', 'L', 'A', 'C',  1, 0, 0, 1,
                                         'f',  'L', 'a', 'C', 0x80, 0, 0, 34};
    std::vector<uint8_t> mapping(sizeof mapping_start + 34, 0);
    std::copy_n(mapping_start, sizeof mapping_start, mapping.begin());
    const std::vector<uint8_t> comment = {0x84, 0, 0, 4, 0, 0, 0, 0};
    const std::vector<uint8_t> vorbis = {0x01, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0};
    const auto headers = [&](uint32_t serial) {
        return join({page_of(bos, serial, 0, {mapping}), page_of(0, serial, 0, {comment})});
    };
    // Block sizes 4608 (code 5), 192 (code 1), 4096 (code 12), 200 and 1000 coded after a frame
    // number of one or two bytes (codes 6 and 7).
    const auto audio = [&](uint32_t serial, int64_t start) {
        const auto spanning = frame(6, {0xC2, 0x80}, {199}, 300);
        return join(
            {page_of(0, serial, start + 4608 + 192, {frame(5, {0}), frame(1, {1})}),
             page_of(0, serial, -1, {std::vector(spanning.begin(), spanning.begin() + 255)}),
             page_of(0x01, serial, start + 4608 + 192 + 200 + 4096,
                     {std::vector(spanning.begin() + 255, spanning.end()), frame(12, {3})}),
             page_of(eos, serial, start + 4608 + 192 + 200 + 4096 + 1000,
                     {frame(7, {4}, {0x03, 0xE7})})});
    };
    constexpr int64_t length = 4608 + 192 + 200 + 4096 + 1000;
    // The first audio page holds the end of a frame begun on the page before it.
    const auto late_first = [&](uint32_t serial, int64_t start) {
        const auto spanning = frame(6, {0xC2, 0x80}, {199}, 300);
        return join(
            {page_of(0, serial, -1, {std::vector(spanning.begin(), spanning.begin() + 255)}),
             page_of(0x01 | eos, serial, start + 200 + 1000,
                     {std::vector(spanning.begin() + 255, spanning.end()),
                      frame(7, {4}, {0x03, 0xE7})})});
    };

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<OggFlacSpan> expected;
    };
    const Case cases[] = {
        {"from granule 0", join({headers(1), audio(1, 0)}), {{0, length}}},
        {"from granule 22050", join({headers(1), audio(1, 22050)}), {{22050, 22050 + length}}},
        {"a first frame across two pages", join({headers(1), late_first(1, 500)}), {{500, 1700}}},
        {"headers only", join({headers(1), page_of(eos, 1, 0, {})}), {{std::nullopt, 0}}},
        {"a Vorbis stream",
         join({page_of(bos, 1, 0, {vorbis}), page_of(eos, 1, 100, {vorbis})}),
         {}},
        {"two streams in one link",
         join({page_of(bos, 1, 0, {mapping}), page_of(bos, 2, 0, {mapping}),
               page_of(0, 1, 0, {comment}), page_of(0, 2, 0, {comment}), audio(1, 0), audio(2, 7)}),
         {{0, length}, {7, 7 + length}}},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        const auto path = dir.file("case.ogg");
        test::write_bytes(path, c.bytes);
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        const OggPages pages = walk_ogg_pages(fd.get(), FileWatch::unwatched());
        EXPECT_FALSE(pages.unclosed || pages.damaged || pages.chained) << c.what;
        ASSERT_EQ(pages.flac.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(pages.flac[i].first, c.expected[i].first) << c.what << ", stream " << i;
            EXPECT_EQ(pages.flac[i].last, c.expected[i].last) << c.what << ", stream " << i;
        }
    }
}

// Held to a watch, the walk reads the file as it was: cut after the run began, it is a changed
// file, not a stream without its end.
TEST(OggPages, AFileCutDuringTheWalkIsAChange) {
    test::TempDir dir;
    const auto path = dir.file("cut.ogg");
    test::write_bytes(path, join({page(bos, 1), page(0, 1), page(eos, 1)}));
    const FileWatch watch(identity_of_path(path.string()).value());
    std::filesystem::resize_file(path, 700);
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const OggPages pages = walk_ogg_pages(fd.get(), watch);
    EXPECT_FALSE(pages.unclosed);
    EXPECT_TRUE(watch.changed(path.string()));
}

}  // namespace
}  // namespace quorvik
