#include "decode/ogg_pages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "decode/byte_readers.h"
#include "decode/forward_reader.h"

namespace quorvik {

namespace {

// Eight tables for eight bytes at a time: entry i of table k is the checksum of byte i
// followed by k zero bytes.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables make_crc_tables() {
    CrcTables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc << 1) ^ ((crc & 0x80000000u) ? 0x04C11DB7u : 0);
        tables[0][i] = crc;
    }
    for (size_t k = 1; k < tables.size(); ++k) {
        for (size_t i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] << 8) ^ tables[0][tables[k - 1][i] >> 24];
    }
    return tables;
}

constexpr CrcTables crc_tables = make_crc_tables();

// The largest page: its header, 255 lacing values and 255 segments of 255 bytes.
constexpr size_t header_bytes = 27;
constexpr size_t max_page_bytes = header_bytes + 255 + 255 * 255;

struct PageRead {
    enum class Kind { Page, NoPage, Cut, Damaged, Unreadable };
    Kind kind;
    uint8_t flags = 0;
    uint32_t serial = 0;
    uint64_t bytes = 0;
};

// The page at `offset`: whole with a checksum that holds, no page (no capture pattern), cut by
// the end of the file, or damaged (its checksum fails).
PageRead read_page(ForwardReader& reader, uint64_t offset) {
    using Kind = PageRead::Kind;
    const auto header = reader.bytes(offset, header_bytes);
    if (!header) return {Kind::Unreadable};
    if (std::memcmp(header->data(), "OggS", std::min<size_t>(header->size(), 4)) != 0)
        return {Kind::NoPage};
    if (header->size() < header_bytes) return {Kind::Cut};
    const size_t segments = (*header)[26];
    const auto lacing = reader.bytes(offset, header_bytes + segments);
    if (!lacing) return {Kind::Unreadable};
    if (lacing->size() < header_bytes + segments) return {Kind::Cut};
    size_t page_bytes = header_bytes + segments;
    for (uint8_t s : lacing->subspan(header_bytes)) page_bytes += s;
    const auto page = reader.bytes(offset, page_bytes);
    if (!page) return {Kind::Unreadable};
    if (page->size() < page_bytes) return {Kind::Cut};

    // The checksum covers the whole page with its own field read as zero.
    constexpr size_t checksum_at = 22;
    constexpr std::array<uint8_t, 4> zeros{};
    uint32_t crc = ogg_crc(0, page->first(checksum_at));
    crc = ogg_crc(crc, zeros);
    crc = ogg_crc(crc, page->subspan(checksum_at + zeros.size()));
    if (crc != le32(page->data() + checksum_at)) return {Kind::Damaged};
    return {Kind::Page, (*page)[5], le32(page->data() + 14), page_bytes};
}

// The offset of the first whole page that holds its checksum at or after `from`.
std::optional<uint64_t> next_page(ForwardReader& reader, uint64_t from, uint64_t size) {
    constexpr size_t search_bytes = 65536;
    constexpr std::string_view capture = "OggS";
    uint64_t at = from;
    while (at + capture.size() <= size) {
        const auto chunk = reader.bytes(at, search_bytes);
        if (!chunk) return std::nullopt;
        const std::string_view text(reinterpret_cast<const char*>(chunk->data()), chunk->size());
        const size_t found = text.find(capture);
        if (found == std::string_view::npos) {
            // A pattern may straddle the chunk's end.
            at += chunk->size() - (capture.size() - 1);
            continue;
        }
        const PageRead page = read_page(reader, at + found);
        if (page.kind == PageRead::Kind::Page) return at + found;
        if (page.kind == PageRead::Kind::Unreadable) return std::nullopt;
        at += found + 1;
    }
    return std::nullopt;
}

}  // namespace

uint32_t ogg_crc(uint32_t crc, std::span<const uint8_t> bytes) {
    const CrcTables& t = crc_tables;
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    for (; n >= 8; p += 8, n -= 8) {
        const uint32_t a = crc ^ be32(p);
        const uint32_t b = be32(p + 4);
        crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^
              t[3][b >> 24] ^ t[2][(b >> 16) & 0xFF] ^ t[1][(b >> 8) & 0xFF] ^ t[0][b & 0xFF];
    }
    for (; n > 0; ++p, --n) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p];
    return crc;
}

OggPages walk_ogg_pages(int fd, const FileWatch& watch) {
    OggPages pages;
    const auto file_size = watch.size_of(fd);
    if (!file_size) return pages;
    const uint64_t size = *file_size;
    static_assert(max_page_bytes < (size_t{1} << 20));
    ForwardReader reader(watch, fd, size);
    bool seen_page = false;
    bool past_first_link_start = false;
    std::vector<uint32_t> open_streams;
    uint64_t offset = 0;
    while (offset < size) {
        const PageRead page = read_page(reader, offset);
        using Kind = PageRead::Kind;
        if (page.kind == Kind::Unreadable) return pages;
        if (page.kind == Kind::Cut) {
            pages.unclosed = true;
            return pages;
        }
        if (page.kind == Kind::Damaged) {
            pages.damaged = true;
            return pages;
        }
        if (page.kind == Kind::NoPage) {
            const auto next = next_page(reader, offset + 1, size);
            if (!next) break;
            if (seen_page) {
                pages.damaged = true;
                return pages;
            }
            offset = *next;
            continue;
        }
        seen_page = true;
        const bool begins_stream = (page.flags & 0x02) != 0;
        if (begins_stream && past_first_link_start) {
            pages.chained = true;
            // A link begins once every stream of the link before it has ended.
            if (!open_streams.empty()) {
                pages.unclosed = true;
                return pages;
            }
        }
        if (begins_stream) {
            open_streams.push_back(page.serial);
        } else {
            past_first_link_start = true;
        }
        if (page.flags & 0x04) std::erase(open_streams, page.serial);
        offset += page.bytes;
    }
    pages.unclosed = !open_streams.empty();
    return pages;
}

}  // namespace quorvik
