// The byte readers and the chunk walk over every layout, on chunk lists built here.

#include "decode/chunk_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "decode/byte_readers.h"
#include "foundation/file_facts.h"
#include "foundation/unique_fd.h"
#include "support/test_support.h"

namespace quorvik {
namespace {

using test::TempDir;

TEST(ByteReaders, ReadEachWidthInEitherOrder) {
    const uint8_t b[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    EXPECT_EQ(le16(b), 0x0201u);
    EXPECT_EQ(be16(b), 0x0102u);
    EXPECT_EQ(le32(b), 0x04030201u);
    EXPECT_EQ(be32(b), 0x01020304u);
    EXPECT_EQ(le64(b), 0x8807060504030201u);
    EXPECT_EQ(be64(b), 0x0102030405060788u);
    const uint8_t tag[4] = {'f', 'm', 't', ' '};
    EXPECT_TRUE(tag_is(tag, "fmt "));
    EXPECT_FALSE(tag_is(tag, "fmt\t"));
}

TEST(ByteReaders, Id3v2SizeCountsHeaderBodyAndFooter) {
    struct Case {
        std::vector<uint8_t> header;
        uint64_t size;
    };
    const std::vector<Case> cases = {
        {{'I', 'D', '3', 4, 0, 0x00, 0, 0, 0x01, 0x7F}, 10 + 0xFF},
        {{'I', 'D', '3', 4, 0, 0x10, 0x01, 0, 0, 0}, 10 + (1u << 21) + 10},  // footer
        // Not syncsafe: the high bit set in any of the four size bytes.
        {{'I', 'D', '3', 4, 0, 0x00, 0x80, 0, 0, 0}, 0},
        {{'I', 'D', '3', 4, 0, 0x00, 0, 0x80, 0, 0}, 0},
        {{'I', 'D', '3', 4, 0, 0x00, 0, 0, 0x80, 0}, 0},
        {{'I', 'D', '3', 4, 0, 0x00, 0, 0, 0, 0x80}, 0},
        {{'I', 'D', '4', 4, 0, 0x00, 0, 0, 0, 1}, 0},
        {{'I', 'D', '3', 4, 0, 0x00, 0, 0, 0}, 0},  // short
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(id3v2_size(cases[i].header), cases[i].size) << "case " << i;
}

TEST(ByteReaders, PositionedReadFillsOrSaysWhyNot) {
    TempDir dir;
    const auto path = dir.file("bytes").string();
    test::write_bytes(path, std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const FileWatch& unwatched = FileWatch::unwatched();
    std::array<uint8_t, 4> out{};
    ASSERT_TRUE(read_exact_at(unwatched, fd.get(), 2, out));
    EXPECT_EQ(out, (std::array<uint8_t, 4>{3, 4, 5, 6}));
    EXPECT_EQ(read_exact_at(unwatched, fd.get(), 3, out).error(), ShortRead::End);
    EXPECT_EQ(read_exact_at(unwatched, fd.get(), 100, out).error(), ShortRead::End);
    const UniqueFd bad;
    EXPECT_EQ(read_exact_at(unwatched, bad.get(), 0, out).error(), ShortRead::Failed);

    // Held to a watch: the end where the file ended is the end, bytes past it are a change.
    const FileWatch watch(identity_of_path(path).value());
    EXPECT_EQ(read_exact_at(watch, fd.get(), 3, out).error(), ShortRead::End);
    EXPECT_FALSE(watch.changed(path));
    test::write_bytes(path, std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(read_exact_at(watch, fd.get(), 3, out).error(), ShortRead::Failed);
    EXPECT_TRUE(watch.changed(path));
}

// A chunk list in a layout: each chunk's ID, data size and data, with the padding the layout
// asks for (or none, to misalign what follows).
struct ListBuilder {
    const ChunkLayout& layout;
    std::vector<uint8_t> bytes;

    void put_size(uint64_t size) {
        for (size_t i = 0; i < layout.size_bytes; ++i) {
            const size_t shift =
                layout.order == std::endian::little ? 8 * i : 8 * (layout.size_bytes - 1 - i);
            bytes.push_back(static_cast<uint8_t>(size >> shift));
        }
    }
    // A chunk whose size field holds `stored`, or the size of `data_bytes` of data.
    void chunk(const char (&tag)[5], size_t data_bytes, std::optional<uint64_t> stored = {},
               bool pad = true) {
        const uint64_t size =
            stored.value_or(data_bytes + (layout.size_counts_header ? layout.header_bytes() : 0));
        if (layout.size_first) put_size(size);
        bytes.insert(bytes.end(), tag, tag + 4);
        bytes.insert(bytes.end(), layout.id_bytes - 4, 0xEE);
        if (!layout.size_first) put_size(size);
        bytes.insert(bytes.end(), data_bytes, 0x55);
        if (pad)
            while ((data_bytes++) % layout.alignment != 0) bytes.push_back(0);
    }
};

struct Walked {
    std::string id;
    uint64_t offset;
    uint64_t data_size;
    bool operator==(const Walked&) const = default;
};

struct Walk {
    std::vector<Walked> chunks;
    WalkEnd end;
};

// The walk over `bytes` from offset 0, to the end of the file or to `limit`.
Walk walk_to(const ChunkLayout& layout, const std::vector<uint8_t>& bytes,
             std::optional<uint64_t> limit) {
    TempDir dir;
    const auto path = dir.file("list").string();
    test::write_bytes(path, bytes);
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    auto chunks = limit ? ChunkWalk(layout, FileWatch::unwatched(), fd.get(), 0, *limit)
                        : ChunkWalk(layout, FileWatch::unwatched(), fd.get(), 0);
    Walk out;
    while (const auto chunk = chunks.next())
        out.chunks.push_back({std::string(chunk->id.begin(), chunk->id.begin() + 4), chunk->offset,
                              chunk->data_size});
    out.end = chunks.end();
    EXPECT_FALSE(chunks.next());  // an ended walk stays ended
    return out;
}

std::vector<Walked> walk(const ChunkLayout& layout, const std::vector<uint8_t>& bytes) {
    return walk_to(layout, bytes, std::nullopt).chunks;
}

struct NamedLayout {
    const char* name;
    const ChunkLayout& layout;
};
const NamedLayout layouts[] = {{"RIFF", riff_chunks},
                               {"W64", w64_chunks},
                               {"CAF", caf_chunks},
                               {"DFF", dff_chunks},
                               {"MP4", mp4_boxes}};

TEST(ChunkWalk, PadsOddSizesToTheLayoutsAlignment) {
    for (const auto& [name, layout] : layouts) {
        ListBuilder list{layout, {}};
        list.chunk("odd ", 3);
        list.chunk("even", 8);
        list.chunk("last", 5);
        const uint64_t h = layout.header_bytes();
        const uint64_t odd_end =
            h + 3 + (layout.alignment - 3 % layout.alignment) % layout.alignment;
        const std::vector<Walked> expected = {
            {"odd ", 0, 3}, {"even", odd_end, 8}, {"last", odd_end + h + 8, 5}};
        EXPECT_EQ(walk(layout, list.bytes), expected) << name;

        // Without its padding the next header is read where the padding would have been.
        ListBuilder misaligned{layout, {}};
        misaligned.chunk("odd ", 3, std::nullopt, false);
        misaligned.chunk("next", 8);
        const auto walked = walk(layout, misaligned.bytes);
        ASSERT_FALSE(walked.empty()) << name;
        EXPECT_EQ(walked.size() == 2 && walked[1].id == "next", layout.alignment == 1) << name;
    }
}

TEST(ChunkWalk, EndsAtACutHeaderAMalformedSizeOrAnUnreachableNextChunk) {
    for (const auto& [name, layout] : layouts) {
        ListBuilder cut{layout, {}};
        cut.chunk("one ", 4);
        const size_t second = cut.bytes.size();
        cut.chunk("two ", 4);
        // The second chunk's data is cut: its header still tells its size.
        cut.bytes.resize(second + layout.header_bytes() + 2);
        EXPECT_EQ(walk(layout, cut.bytes).size(), 2u) << name;
        cut.bytes.resize(second + layout.header_bytes() - 1);
        EXPECT_EQ(walk(layout, cut.bytes).size(), 1u) << name;

        // A size past the file: the chunk is seen, and the walk ends after it.
        ListBuilder past{layout, {}};
        past.chunk("big ", 4, uint64_t{1} << 30);
        past.chunk("next", 4);
        EXPECT_EQ(
            walk(layout, past.bytes),
            (std::vector<Walked>{
                {"big ", 0,
                 (uint64_t{1} << 30) - (layout.size_counts_header ? layout.header_bytes() : 0)}}))
            << name;
        if (layout.size_bytes == 8) {
            // Sizes whose end no file offset can reach, or past 64 bits.
            for (uint64_t size : {uint64_t{1} << 63, std::numeric_limits<uint64_t>::max()}) {
                ListBuilder huge{layout, {}};
                huge.chunk("huge", 4, size);
                huge.chunk("next", 4);
                EXPECT_EQ(walk(layout, huge.bytes).size(), 1u) << name << " " << size;
            }
        }
    }
    // Wave64 sizes count the header: a smaller one is no size; one of just the header is an
    // empty chunk, which the walk passes over.
    ListBuilder small{w64_chunks, {}};
    small.chunk("smal", 0, 23);
    EXPECT_TRUE(walk(w64_chunks, small.bytes).empty());
    ListBuilder empty{w64_chunks, {}};
    empty.chunk("none", 0);
    empty.chunk("next", 4);
    EXPECT_EQ(walk(w64_chunks, empty.bytes),
              (std::vector<Walked>{{"none", 0, 0}, {"next", 24, 4}}));
    // MP4's sizes 1 (a 64-bit size follows) and 0 (to the end of the file) are no sizes the walk
    // takes either.
    for (uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{7}}) {
        ListBuilder box{mp4_boxes, {}};
        box.chunk("free", 8);
        box.chunk("mdat", 8, size);
        EXPECT_EQ(walk(mp4_boxes, box.bytes), (std::vector<Walked>{{"free", 0, 8}})) << size;
    }
}

TEST(ChunkWalk, GivesUpAfterItsBound) {
    ListBuilder list{caf_chunks, {}};
    for (int i = 0; i < max_chunks + 1; ++i) list.chunk("free", 0);
    const auto open = walk_to(caf_chunks, list.bytes, std::nullopt);
    EXPECT_EQ(open.chunks.size(), static_cast<size_t>(max_chunks));
    EXPECT_EQ(open.end, WalkEnd::Bound);
    // A list inside a chunk is as long as the chunk.
    const auto enclosed = walk_to(caf_chunks, list.bytes, list.bytes.size());
    EXPECT_EQ(enclosed.chunks.size(), static_cast<size_t>(max_chunks + 1));
    EXPECT_EQ(enclosed.end, WalkEnd::Complete);
}

TEST(ChunkWalk, SaysWhyItEnded) {
    for (const auto& [name, layout] : layouts) {
        const uint64_t h = layout.header_bytes();
        ListBuilder two{layout, {}};
        two.chunk("one ", 4);
        const uint64_t second = two.bytes.size();
        two.chunk("odd ", 3);  // padded to the layout's alignment
        const uint64_t end = two.bytes.size();
        const uint64_t data_end = second + h + 3;
        ListBuilder huge{layout, {}};
        huge.chunk("huge", 4, std::numeric_limits<uint64_t>::max());

        struct Case {
            const char* name;
            const std::vector<uint8_t>& bytes;
            std::optional<uint64_t> limit;
            size_t chunks;
            WalkEnd end;
        };
        const Case cases[] = {
            {"open list", two.bytes, std::nullopt, 2, WalkEnd::FileEnd},
            {"enclosed list", two.bytes, end, 2, WalkEnd::Complete},
            {"limit inside a header", two.bytes, second + h - 1, 1, WalkEnd::PastLimit},
            {"limit inside the data", two.bytes, data_end - 1, 1, WalkEnd::PastLimit},
            {"limit at the data's end", two.bytes, data_end, data_end == end ? 2u : 1u,
             data_end == end ? WalkEnd::Complete : WalkEnd::PastLimit},
            {"limit before the file's end", two.bytes, second, 1, WalkEnd::Complete},
            {"limit past the file's end", two.bytes, end + 100, 2, WalkEnd::FileEnd},
            {"size past 64 bits, open", huge.bytes, std::nullopt, 1, WalkEnd::Unreachable},
            {"size past 64 bits, enclosed", huge.bytes, std::numeric_limits<uint64_t>::max(), 0,
             WalkEnd::PastLimit},
        };
        for (const auto& c : cases) {
            if (layout.size_bytes == 4 && &c.bytes == &huge.bytes) continue;
            const auto walked = walk_to(layout, c.bytes, c.limit);
            EXPECT_EQ(walked.chunks.size(), c.chunks) << name << ": " << c.name;
            EXPECT_EQ(walked.end, c.end) << name << ": " << c.name;
        }
    }
    ListBuilder small{w64_chunks, {}};
    small.chunk("smal", 0, 23);
    EXPECT_EQ(walk_to(w64_chunks, small.bytes, std::nullopt).end, WalkEnd::BadSize);
}

TEST(ChunkWalk, FailedReadsKeepTheirErrno) {
    TempDir dir;
    const UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ChunkWalk chunks(dff_chunks, FileWatch::unwatched(), fd.get(), 0, 100);
    EXPECT_FALSE(chunks.next());
    EXPECT_EQ(chunks.end(), WalkEnd::ReadFailed);
    EXPECT_EQ(chunks.read_errno(), EISDIR);
    // A start no file offset can reach.
    ChunkWalk far(dff_chunks, FileWatch::unwatched(), fd.get(), uint64_t{1} << 63);
    EXPECT_FALSE(far.next());
    EXPECT_EQ(far.end(), WalkEnd::Unreachable);
}

TEST(ChunkWalk, ParsedChunksReportEndsBeyond64BitsAsNone) {
    // An odd size whose data ends on the last byte 64 bits can count.
    const std::vector<uint8_t> header = {'D',  'S',  'D',  ' ',  0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF1};
    const auto near_end = parse_chunk(dff_chunks, 2, header);
    ASSERT_TRUE(near_end);
    EXPECT_EQ(near_end->data_end, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(near_end->next, std::nullopt);  // its pad byte is past 64 bits
    const auto past = parse_chunk(dff_chunks, 16, header);
    ASSERT_TRUE(past);
    EXPECT_EQ(past->data_end, std::nullopt);
    EXPECT_EQ(past->next, std::nullopt);
}

}  // namespace
}  // namespace quorvik
