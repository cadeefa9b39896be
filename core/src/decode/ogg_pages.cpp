#include "decode/ogg_pages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "decode/byte_readers.h"
#include "decode/forward_reader.h"
#include "decode/ogg_flac_headers.h"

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
    // The granule position (-1: no packet ends on the page), and the whole page, valid until
    // the reader reads again.
    int64_t granule = -1;
    std::span<const uint8_t> page{};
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
    return {Kind::Page,
            (*page)[5],
            le32(page->data() + 14),
            page_bytes,
            static_cast<int64_t>(le64(page->data() + 6)),
            *page};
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

constexpr uint8_t continued_packet = 0x01;
constexpr uint8_t begins_stream = 0x02;
constexpr uint8_t ends_stream = 0x04;

bool begins_with_flac_mapping(std::span<const uint8_t> packet) {
    constexpr std::array<uint8_t, 5> mapping = {0x7F, 'F', 'L', 'A', 'C'};
    return packet.size() >= mapping.size() && std::ranges::equal(packet.first(5), mapping);
}

// Follows the packets of one Ogg FLAC stream, page by page, until a page ends a frame; from
// then on only the granules of its pages.
class FlacSpanFollower {
  public:
    FlacSpanFollower(uint32_t serial, size_t span) : serial_(serial), span_(span) {}

    uint32_t serial() const { return serial_; }

    void page(const PageRead& page, OggFlacSpan& span) {
        const size_t segments = page.page[26];
        const auto lacing = page.page.subspan(header_bytes, segments);
        const auto body = page.page.subspan(header_bytes + segments);
        if (!span.first) {
            // A packet the page does not continue is lost with the page that would have.
            if (!(page.flags & continued_packet)) head_bytes_ = 0;
            uint64_t samples = 0;
            size_t at = 0;
            for (const uint8_t lace : lacing) {
                const size_t take = std::min<size_t>(lace, head_.size() - head_bytes_);
                std::copy_n(body.data() + at, take, head_.data() + head_bytes_);
                head_bytes_ += take;
                at += lace;
                if (lace == 255) continue;
                if (const auto frame = flac_frame_block_size(std::span(head_).first(head_bytes_)))
                    samples += *frame;
                head_bytes_ = 0;
            }
            if (samples > 0 && page.granule >= 0)
                span.first = page.granule - static_cast<int64_t>(samples);
        }
        if (page.granule >= 0) span.last = page.granule;
    }

    size_t span() const { return span_; }

  private:
    uint32_t serial_;
    size_t span_;  // the index of its span in the walk's result
    // The first bytes of the packet being read: enough for a frame header's block size.
    std::array<uint8_t, 16> head_{};
    size_t head_bytes_ = 0;
};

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
    std::vector<FlacSpanFollower> flac;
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
        const bool begins = (page.flags & begins_stream) != 0;
        if (begins && past_first_link_start) {
            pages.chained = true;
            // A link begins once every stream of the link before it has ended.
            if (!open_streams.empty()) {
                pages.unclosed = true;
                return pages;
            }
        }
        if (begins) {
            open_streams.push_back(page.serial);
            const auto first_packet = page.page.subspan(header_bytes + page.page[26]);
            // A serial number used again in a later link names a new stream.
            std::erase_if(flac, [&](const auto& f) { return f.serial() == page.serial; });
            if (begins_with_flac_mapping(first_packet)) {
                flac.emplace_back(page.serial, pages.flac.size());
                pages.flac.emplace_back();
            }
        } else {
            past_first_link_start = true;
        }
        for (FlacSpanFollower& follower : flac)
            if (follower.serial() == page.serial) follower.page(page, pages.flac[follower.span()]);
        if (page.flags & ends_stream) std::erase(open_streams, page.serial);
        offset += page.bytes;
    }
    pages.unclosed = !open_streams.empty();
    return pages;
}

}  // namespace quorvik
