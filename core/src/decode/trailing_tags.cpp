#include "decode/trailing_tags.h"

#include <array>
#include <cstring>
#include <optional>

#include "decode/byte_readers.h"

namespace quorvik {

namespace {

// More tags than any tagger writes: the run ends there.
constexpr int max_tags = 64;

constexpr uint64_t id3v1_bytes = 128;
// A Lyrics3v2 block ends with its size in six digits and "LYRICS200"; the size counts the
// block from its "LYRICSBEGIN" up to those fifteen bytes.
constexpr uint64_t lyrics3_end_bytes = 6 + 9;
constexpr uint64_t lyrics3_begin_bytes = 11;
// An APE tag's footer (and its optional header): "APETAGEX", version, size of the items and
// the footer, item count, flags, 8 reserved bytes, the fields little-endian.
constexpr uint64_t ape_footer_bytes = 32;
constexpr uint32_t ape_has_header = 1u << 31;
// An ID3v2.4 footer: "3DI", version, flags and the size of the tag's body, as its header.
constexpr uint64_t id3v2_footer_bytes = 10;

// The last N bytes before `end`, when [begin, end) holds them.
template <size_t N>
bool read_before(const FileWatch& watch, int fd, uint64_t begin, uint64_t end,
                 std::array<uint8_t, N>& out) {
    return end - begin >= N && read_exact_at(watch, fd, end - N, out).has_value();
}

// Each finder gives the start of a tag of its kind that ends at `end` and begins at or after
// `begin`, or none.

std::optional<uint64_t> id3v1_start(const FileWatch& watch, int fd, uint64_t begin, uint64_t end) {
    std::array<uint8_t, 3> tag{};
    if (end - begin < id3v1_bytes || !read_exact_at(watch, fd, end - id3v1_bytes, tag) ||
        std::memcmp(tag.data(), "TAG", 3) != 0)
        return std::nullopt;
    return end - id3v1_bytes;
}

std::optional<uint64_t> lyrics3v2_start(const FileWatch& watch, int fd, uint64_t begin,
                                        uint64_t end) {
    std::array<uint8_t, lyrics3_end_bytes> tail{};
    if (!read_before(watch, fd, begin, end, tail) ||
        std::memcmp(tail.data() + 6, "LYRICS200", 9) != 0)
        return std::nullopt;
    uint64_t size = 0;
    for (size_t i = 0; i < 6; ++i) {
        if (tail[i] < '0' || tail[i] > '9') return std::nullopt;
        size = size * 10 + (tail[i] - '0');
    }
    if (size < lyrics3_begin_bytes || end - begin - lyrics3_end_bytes < size) return std::nullopt;
    const uint64_t start = end - lyrics3_end_bytes - size;
    std::array<uint8_t, lyrics3_begin_bytes> head{};
    if (!read_exact_at(watch, fd, start, head) ||
        std::memcmp(head.data(), "LYRICSBEGIN", head.size()) != 0)
        return std::nullopt;
    return start;
}

std::optional<uint64_t> ape_start(const FileWatch& watch, int fd, uint64_t begin, uint64_t end) {
    std::array<uint8_t, ape_footer_bytes> footer{};
    if (!read_before(watch, fd, begin, end, footer) ||
        std::memcmp(footer.data(), "APETAGEX", 8) != 0)
        return std::nullopt;
    const uint32_t version = le32(footer.data() + 8);
    const uint64_t size = le32(footer.data() + 12);
    const uint32_t flags = le32(footer.data() + 20);
    if (version != 1000 && version != 2000) return std::nullopt;
    // Only version 2 tags may have a header.
    const uint64_t header = version == 2000 && (flags & ape_has_header) ? ape_footer_bytes : 0;
    if (size < ape_footer_bytes || end - begin < size + header) return std::nullopt;
    const uint64_t start = end - size - header;
    if (header) {
        std::array<uint8_t, 8> preamble{};
        if (!read_exact_at(watch, fd, start, preamble) ||
            std::memcmp(preamble.data(), "APETAGEX", 8) != 0)
            return std::nullopt;
    }
    return start;
}

std::optional<uint64_t> id3v2_start(const FileWatch& watch, int fd, uint64_t begin, uint64_t end) {
    std::array<uint8_t, id3v2_footer_bytes> footer{};
    if (!read_before(watch, fd, begin, end, footer) || std::memcmp(footer.data(), "3DI", 3) != 0)
        return std::nullopt;
    // The footer repeats the header but for its identifier.
    std::array<uint8_t, id3v2_footer_bytes> header = footer;
    std::memcpy(header.data(), "ID3", 3);
    const uint64_t size = id3v2_size(header);
    if (size == 0 || end - begin < size) return std::nullopt;
    const uint64_t start = end - size;
    std::array<uint8_t, id3v2_footer_bytes> found{};
    if (!read_exact_at(watch, fd, start, found) || found != header) return std::nullopt;
    return start;
}

}  // namespace

uint64_t trailing_tags_start(const FileWatch& watch, int fd, uint64_t begin, uint64_t end) {
    // A Lyrics3v2 block stands only before an ID3v1 tag.
    bool before_id3v1 = false;
    for (int i = 0; i < max_tags && end > begin; ++i) {
        std::optional<uint64_t> start;
        if (before_id3v1) start = lyrics3v2_start(watch, fd, begin, end);
        before_id3v1 = false;
        if (!start && (start = id3v1_start(watch, fd, begin, end))) before_id3v1 = true;
        if (!start) start = ape_start(watch, fd, begin, end);
        if (!start) start = id3v2_start(watch, fd, begin, end);
        if (!start) break;
        end = *start;
    }
    return end;
}

}  // namespace quorvik
